// The strong levels' tree finder on its own: what it reports is really there, and a finder used
// for one region before finds in the next exactly what a new one finds (each worker's finder goes
// from stretch to stretch, and the output must not depend on which stretches it had before).

#include "packer/codec/match/TreeMatchFinder.h"

#include "tests/packer/codec/CodecTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr std::size_t chunk = 64 << 10;
const piar::TreeSettings settings{16, 32, 12, 64, 24, 8, 8};

// The matches of input[begin, end) as text, its region starting `prime` bytes before begin.
std::string matchesOf(piar::TreeMatchFinder& finder, const std::string& input, std::size_t prime, std::size_t begin,
                      std::size_t end)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    finder.reset(data, begin - prime, end);
    finder.prime(begin);
    piar::ChunkMatches found;
    std::string all;
    for (std::size_t from = begin; from < end; from += chunk) {
        found.reset(from, std::min(chunk, end - from));
        finder.search(nullptr, nullptr, found);
        for (std::size_t pos = from; pos < from + found.size(); ++pos)
            for (const piar::Match* m = found.begin(pos); m != found.end(pos); ++m) {
                if (m->distance > pos - (begin - prime) ||
                    std::memcmp(data + pos, data + pos - m->distance, m->length) != 0)
                    return "a match that is not there at " + std::to_string(pos);
                all += std::to_string(pos) + ':' + std::to_string(m->length) + '@' + std::to_string(m->distance) + ' ';
            }
    }
    return all;
}

TEST(TreeMatchFinder, FindsInARegionWhatANewFinderFinds)
{
    std::string input;
    for (const auto& kind : codectest::kinds())
        input += kind.make(40000);
    const std::size_t half = input.size() / 2, prime = 30000;
    piar::TreeMatchFinder fresh(settings, input.size());
    const std::string alone = matchesOf(fresh, input, prime, half, input.size());
    ASSERT_EQ(alone.find("not there"), std::string::npos) << alone;
    EXPECT_GT(alone.size(), 1000u);

    // The same finder first over the first half (its nodes and heads full of other positions).
    piar::TreeMatchFinder used(settings, input.size());
    const std::string before = matchesOf(used, input, 0, 0, half);
    ASSERT_EQ(before.find("not there"), std::string::npos) << before;
    EXPECT_TRUE(matchesOf(used, input, prime, half, input.size()) == alone);
}

}  // namespace
