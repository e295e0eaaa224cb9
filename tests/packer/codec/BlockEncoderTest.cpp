// The block encoder's coding of the cases where an encoder goes wrong, checked by two
// independent decoders: the length bonus at its distance edges, the shortest lengths, the
// longest length, the farthest distance, repeat distances 1-3, the last-repeat symbol, and a
// second stretch whose first match is the first stretch's repeat distance.

#include "packer/codec/entropy/BlockEncoder.h"

#include "packer/codec/rar5/Rar5Coding.h"
#include "tests/packer/PiarTestSupport.h"
#include "tests/packer/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace piartest;

namespace {

constexpr std::size_t dictionary = 1 << 20;

// Builds the input the sequences describe: literals from a random source, matches copied.
std::string inputOf(const std::vector<piar::Sequence>& sequences, std::string& literals)
{
    std::string out;
    std::size_t next = 0;
    for (const auto& s : sequences) {
        out.append(literals, next, s.literals);
        next += s.literals;
        for (std::uint32_t i = 0; i < s.length; ++i)
            out += out[out.size() - s.distance];
    }
    return out;
}

TEST(BlockEncoder, EdgeCasesDecodeThroughBothReaders)
{
    std::vector<piar::Sequence> first = {{dictionary + 1000, 0, 0}};  // history for every distance
    // New matches at the bonus edges, at every length from the shortest the distance allows to 5
    // (seven distances in turn, so each has left the four-entry repeat list when it comes back).
    for (std::uint32_t len = 2; len <= 5; ++len)
        for (std::uint32_t d : {0x100u, 0x101u, 0x2000u, 0x2001u, 0x40000u, 0x40001u, std::uint32_t(dictionary - 1)})
            if (len >= piar::rar5::minMatchAt(d))
                first.push_back({7, len, d});
    // The longest length, near and far; a run longer than it.
    first.push_back({3, piar::rar5::maxMatch, 1});
    first.push_back({0, piar::rar5::maxMatch, 1});
    first.push_back({5, piar::rar5::maxMatch, 0x40001});
    // Four distances in turn (repeats 1-3), then the same length again (last-repeat symbol).
    for (int round = 0; round < 3; ++round)
        for (std::uint32_t d : {301u, 302u, 303u, 304u})
            first.push_back({2, 9, d});
    first.push_back({1, 9, 304});
    first.push_back({1, 2, 302});
    // The second stretch starts with a match at the first stretch's last distance, handed over as
    // a plain match: the encoder must code it as a repeat, as its repeat list says.
    const std::vector<piar::Sequence> second = {{0, 12, 302}, {4, 3, 303}, {0, 30, 0x2001}, {100, 0, 0}};

    std::string literals = randomBytes(2 * dictionary, 31);
    std::vector<piar::Sequence> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const std::string input = inputOf(all, literals);
    std::size_t firstSize = 0;
    for (const auto& s : first)
        firstSize += s.literals + s.length;

    std::vector<std::uint8_t> compressed;
    piar::BlockEncoder encoder(
        [&](const std::uint8_t* p, std::size_t n) { compressed.insert(compressed.end(), p, p + n); });
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    EXPECT_EQ(encoder.encode(data, first), firstSize);
    EXPECT_EQ(encoder.encode(data + firstSize, second), input.size() - firstSize);
    encoder.finish();

    ScratchDir dir;
    writeAll(dir.file("a.rar"), codectest::archiveOf(compressed, input, dictionary));
    ASSERT_EQ(bsdtarExtract(dir.file("a.rar"), dir.file("b")), 0);
    EXPECT_TRUE(readAll(dir.file("b/data")) == input) << "bsdtar";
    ASSERT_EQ(unarExtract(dir.file("a.rar"), dir.file("u")), 0);
    EXPECT_TRUE(readAll(dir.file("u/data")) == input) << "unar";
}

}  // namespace
