// The strong levels' tree finder on its own: what it reports is really there, and shifting its
// stored positions down (which it does every 2 GiB of input, too far for a test of the whole
// codec) changes nothing it finds.

#include "packer/codec/match/TreeMatchFinder.h"

#include "tests/packer/codec/CodecTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr std::size_t chunk = 64 << 10;
const piar::TreeSettings settings{256 << 10, 16, 32, 64, 24, 8, 8};

// Every chunk's matches of `input` as text, searched with input offsets from `origin`; the finder
// is asked to keep its positions small after each chunk when `normalize` is set.
std::string matchesOf(const std::string& input, std::uint64_t origin, bool normalize)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    piar::TreeMatchFinder finder(settings, chunk);
    piar::ChunkMatches found;
    std::string all;
    for (std::size_t from = 0; from < input.size(); from += chunk) {
        found.reset(from, std::min(chunk, input.size() - from));
        for (unsigned cls = 0; cls < piar::TreeMatchFinder::classes; ++cls)
            finder.search(cls, data, origin, input.size(), found);
        for (std::size_t pos = from; pos < from + found.size(); ++pos)
            for (const piar::Match* m = found.begin(pos); m != found.end(pos); ++m) {
                if (m->distance > pos || std::memcmp(data + pos, data + pos - m->distance, m->length) != 0)
                    return "a match that is not there at " + std::to_string(pos);
                all += std::to_string(pos) + ':' + std::to_string(m->length) + '@' + std::to_string(m->distance) + ' ';
            }
        if (normalize)
            finder.normalize(origin + from + found.size());
    }
    return all;
}

TEST(TreeMatchFinder, FindsTheSameAcrossAShiftOfItsPositions)
{
    std::string input;
    for (const auto& kind : codectest::kinds())
        input += kind.make(40000);
    // Input offsets from just below 2 GiB: the shift happens after the first chunk.
    const std::uint64_t origin = (std::uint64_t(1) << 31) - chunk / 2;
    const std::string plain = matchesOf(input, origin, false);
    ASSERT_EQ(plain.find("not there"), std::string::npos) << plain;
    EXPECT_GT(plain.size(), 1000u);
    EXPECT_TRUE(matchesOf(input, origin, true) == plain);
}

}  // namespace
