// The memory of `piar a -m5` on the densest parse there is: input made of nothing but 2-byte
// matches, whose sequences take about five times the input's size. The codec lets at most 64 MiB
// of sequences wait to be coded, so such a file needs no more than a file of the same size that
// makes almost no sequences, plus that, and its archive reads back. The same at 96 MiB, where the
// peak stands against the level's stated 700 MB, is in the packer benchmark (--memory).

#include "packer/codec/CodecSettings.h"
#include "packer/codec/parse/OptimalParser.h"
#include "tests/packer/PiarTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace piartest;

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
constexpr std::size_t heldSequences = 64 * MiB;  // what the codec lets wait to be coded
constexpr std::size_t slack = 24 * MiB;          // the batches being filled and coded, the allocator
constexpr std::size_t statedPeak = 700'000'000;  // -m5's peak whatever the input

// Counts a stretch's sequences and its 2-byte matches.
struct CountedSequences : piar::SequenceSink {
    void take(std::vector<piar::Sequence>& batch) override
    {
        for (const piar::Sequence& s : batch) {
            ++sequences;
            shortMatches += s.length == 2;
        }
        batch.clear();
    }

    std::size_t sequences = 0;
    std::size_t shortMatches = 0;
};

TEST(Memory, ShortMatchesAreWhatTheOptimalParseChooses)
{
    const std::size_t size = 2 * MiB;
    const std::string input = shortMatches(size, 9);
    const piar::CodecSettings s = piar::CodecSettings::forInput(5, size, size);
    piar::OptimalParser parser(s.tree, s.far, s.strong, s.prime + s.stretch, s.dictionary);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::size_t begin = size - s.stretch;  // a full prime before it
    CountedSequences counted;
    parser.parse(
        {data, 0, begin - s.prime, begin, size, static_cast<std::uint32_t>(s.dictionary - 1), nullptr, nullptr},
        counted);
    // One sequence per 2.3 bytes, nearly all of them 2-byte matches: 12-byte sequences take five
    // times the input.
    EXPECT_GE(counted.sequences * 5, s.stretch * 2) << counted.sequences << " sequences";
    EXPECT_GE(counted.shortMatches * 10, counted.sequences * 9) << counted.shortMatches << " 2-byte matches";
}

TEST(Memory, ShortMatchesTakeNoMoreThanTheSequencesAllowedToWait)
{
    const std::size_t size = 32 * MiB;
    ScratchDir dir;
    writeAll(dir.file("dense"), shortMatches(size, 9));
    writeAll(dir.file("random"), randomBytes(size, 10));
    const RunResult reference = run({piarPath(), "a", "-m5", "random.rar", "random"}, dir.path());
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const RunResult dense = run({piarPath(), "a", "-m5", "dense.rar", "dense"}, dir.path());
    ASSERT_EQ(dense.exitCode, 0) << dense.err;

    const std::size_t peak = dense.peakKiB * KiB;
    EXPECT_LE(peak, reference.peakKiB * KiB + heldSequences + slack)
        << "short matches " << dense.peakKiB << " KiB, random bytes " << reference.peakKiB << " KiB";
    EXPECT_LE(peak, statedPeak);

    const RunResult tested = run({piarPath(), "t", dir.file("dense.rar")});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    ASSERT_EQ(bsdtarExtract(dir.file("dense.rar"), dir.file("x")), 0);
    EXPECT_TRUE(readAll(dir.file("x/dense")) == readAll(dir.file("dense"))) << "bsdtar";
}

}  // namespace
