// The strong levels' far finder on its own: every repeat it reports is really there and within
// reach, planted repeats long enough for its sampling are found whole at their own distance
// (wherever they fall between the sampled positions), and a finder used for another region before
// reports exactly what a new one does (each worker's finder goes from stretch to stretch).

#include "packer/codec/match/FarMatchFinder.h"

#include "packer/codec/CodecSettings.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

const piar::FarSettings settings = piar::CodecSettings::forLevel(5).far;
constexpr std::size_t chunk = 64 << 10;

// Random bytes: nothing in them repeats by chance over more than a few bytes.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

struct Planted {
    std::size_t pos, length, distance;
};

// The far repeats of data[begin, end) as text, or what is wrong with them; the far region is
// [from, begin) and no tree match is known.
std::string repeatsOf(piar::FarMatchFinder& finder, const std::vector<std::uint8_t>& data, std::size_t from,
                      std::size_t begin, std::size_t end, std::uint32_t maxDistance, std::vector<piar::LongMatch>& all)
{
    finder.index(data.data(), 0, from, begin);
    all.clear();
    std::string text;
    piar::ChunkMatches tree;
    std::vector<piar::LongMatch> found;
    for (std::size_t at = begin; at < end; at += chunk) {
        tree.reset(at, std::min(chunk, end - at));
        finder.search(tree, nullptr, nullptr, end, maxDistance, found);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const piar::LongMatch& m = found[i];
            if (m.distance > maxDistance || m.distance > m.pos || m.pos < at || m.pos + m.length > end ||
                m.length < piar::FarMatchFinder::key ||
                std::memcmp(data.data() + m.pos, data.data() + m.pos - m.distance, m.length) != 0)
                return "a repeat that is not there at " + std::to_string(m.pos);
            if (i > 0 && (m.pos <= found[i - 1].pos || m.pos + m.length <= found[i - 1].pos + found[i - 1].length))
                return "repeats out of order at " + std::to_string(m.pos);
            text += std::to_string(m.pos) + ':' + std::to_string(m.length) + '@' + std::to_string(m.distance) + ' ';
            all.push_back(m);
        }
    }
    return text;
}

TEST(FarMatchFinder, FindsRepeatsLongerThanItsSamplingWholeAndNothingElse)
{
    // A far region of 1 MiB, then 256 KiB in which copies of its bytes are planted at every
    // offset from the sampled positions, some of them farther back than the reach allowed.
    constexpr std::size_t region = 1 << 20, stretch = 256 << 10;
    std::vector<std::uint8_t> data = randomBytes(region + stretch, 7);
    std::mt19937 random(11);
    std::vector<Planted> near, tooFar;
    const std::uint32_t maxDistance = region;
    const std::size_t shortest = settings.step + piar::FarMatchFinder::key - 1;
    for (std::size_t pos = region + 100; pos + 200 < data.size(); pos += 300) {
        const std::size_t length = shortest + random() % 40;
        const std::size_t source = random() % (region - length);
        std::memcpy(data.data() + pos, data.data() + source, length);
        (pos - source > maxDistance ? tooFar : near).push_back({pos, length, pos - source});
    }
    ASSERT_GT(near.size(), 300u);
    ASSERT_GT(tooFar.size(), 30u);

    piar::FarMatchFinder finder(settings, region);
    std::vector<piar::LongMatch> all;
    const std::string text = repeatsOf(finder, data, 0, region, data.size(), maxDistance, all);
    ASSERT_EQ(text.find("not there"), std::string::npos) << text;
    ASSERT_EQ(text.find("out of order"), std::string::npos) << text;
    // Random keys share buckets: the few whose bucket filled up with newer ones are lost.
    std::size_t whole = 0;
    for (const Planted& p : near)
        whole += std::any_of(all.begin(), all.end(), [&](const piar::LongMatch& m) {
            return m.distance == p.distance && m.pos <= p.pos && m.pos + m.length >= p.pos + p.length;
        });
    EXPECT_GE(whole, near.size() * 95 / 100) << whole << " of " << near.size();
    // Nothing but the planted repeats is there to find.
    EXPECT_LE(all.size(), near.size());
}

TEST(FarMatchFinder, FindsInARegionWhatANewFinderFinds)
{
    // Many copies of a few records: the buckets fill up, so what an earlier region left in them
    // would show.
    const std::vector<std::uint8_t> records = randomBytes(64 * 40, 3);
    std::mt19937 random(5);
    std::vector<std::uint8_t> data;
    while (data.size() < (3u << 20)) {
        const std::size_t record = (random() % 64) * 40;
        data.insert(data.end(), records.begin() + record, records.begin() + record + 40);
        for (std::size_t n = 8 + random() % 24; n > 0; --n)
            data.push_back(static_cast<std::uint8_t>(random()));
    }
    const std::size_t second = 2 << 20, end = second + (512 << 10);
    std::vector<piar::LongMatch> all;
    piar::FarMatchFinder fresh(settings, 2 << 20);
    const std::string alone = repeatsOf(fresh, data, 1 << 20, second, end, 2 << 20, all);
    ASSERT_EQ(alone.find("not"), std::string::npos) << alone;
    EXPECT_GT(all.size(), 1000u);

    piar::FarMatchFinder used(settings, 2 << 20);
    const std::string before = repeatsOf(used, data, 0, 1 << 20, second, 2 << 20, all);
    ASSERT_EQ(before.find("not"), std::string::npos) << before;
    EXPECT_TRUE(repeatsOf(used, data, 1 << 20, second, end, 2 << 20, all) == alone);
}

}  // namespace
