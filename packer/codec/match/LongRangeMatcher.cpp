#include "packer/codec/match/LongRangeMatcher.h"

#include "packer/base/Bytes.h"

#include <algorithm>
#include <array>

namespace piar {

namespace {

constexpr unsigned sampleBits = 7;   // one position in 128 is sampled
constexpr unsigned bucketBits = 16;  // 64 Ki buckets
constexpr unsigned bucketSize = 4;
constexpr std::size_t compareLimit = 4096;
constexpr std::size_t backLimit = 64;
// Runs and short periods are checked for every this many bytes: a rolling hash over a period
// takes only as many values as the period, so content-defined sampling may miss it entirely.
constexpr std::size_t runCheckEvery = 64;
constexpr std::uint32_t longestRunPeriod = 8;

// One pseudo-random 64-bit value per byte value (splitmix64), the steps of the rolling hash:
// h = 2h + gear[byte] depends on the last 64 bytes only.
constexpr std::array<std::uint64_t, 256> makeGear()
{
    std::array<std::uint64_t, 256> g{};
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& v : g) {
        x += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        v = z ^ (z >> 31);
    }
    return g;
}
constexpr std::array<std::uint64_t, 256> gear = makeGear();

}  // namespace

void LongRangeMatcher::growToEnd(const std::uint8_t* data, std::size_t to, LongMatch& m)
{
    for (std::size_t end = m.pos + m.length; end < to;) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(to - end, 1u << 16));
        const std::uint32_t n = bytes::commonLength(data + end - m.distance, data + end, chunk);
        m.length += n;
        end += n;
        if (n < chunk)
            break;
    }
}

std::size_t LongRangeMatcher::takeRun(const std::uint8_t* data, std::size_t covered, std::size_t p, std::size_t to,
                                      std::vector<LongMatch>& out)
{
    const std::uint8_t* window = data + p - runCheckEvery;
    for (std::uint32_t period = 1; period <= longestRunPeriod; ++period) {
        const auto rest = static_cast<std::uint32_t>(runCheckEvery - period);
        if (bytes::commonLength(window, window + period, rest) < rest)
            continue;
        // The run's first period is its own; from there on it repeats itself `period` bytes back.
        std::size_t start = p - runCheckEvery;
        while (start > covered && data[start - 1] == data[start - 1 + period])
            --start;
        LongMatch m{start + period, p - start - period, period};
        growToEnd(data, to, m);
        if (m.length < minLength)
            return covered;
        out.push_back(m);
        return m.pos + m.length;
    }
    return covered;
}

LongRangeMatcher::LongRangeMatcher(std::size_t maxDistance)
    : maxDistance_(maxDistance), table_(std::size_t(bucketSize) << bucketBits, Entry{0, 0})
{}

void LongRangeMatcher::scan(const std::uint8_t* data, std::size_t oldest, std::size_t from, std::size_t to,
                            std::uint64_t origin, std::vector<LongMatch>& out)
{
    std::uint64_t h = hash_;
    std::size_t covered = from;  // repeats found so far end here
    for (std::size_t p = from; p < to; ++p) {
        h = (h << 1) + gear[data[p]];
        if (p % runCheckEvery == 0 && p >= covered + runCheckEvery)
            covered = takeRun(data, covered, p, to, out);
        if ((h >> (64 - sampleBits)) != 0)
            continue;
        Entry* bucket = &table_[((h >> (64 - sampleBits - bucketBits)) & ((1u << bucketBits) - 1)) * bucketSize];
        const auto check = static_cast<std::uint32_t>(h);
        const std::uint64_t self = origin + p + 1;
        if (p >= covered) {
            // The candidate that agrees longest (compared over a bounded length each way) is grown
            // backwards to what is not yet covered, then forwards to `to`.
            std::size_t bestCandidate = 0, bestScore = 0;
            for (unsigned i = 0; i < bucketSize; ++i) {
                const Entry& e = bucket[i];
                if (e.offset == 0 || e.check != check || self - e.offset > maxDistance_ ||
                    e.offset - 1 < origin + oldest)
                    continue;
                const auto c = static_cast<std::size_t>(e.offset - 1 - origin);
                const std::size_t forward = bytes::commonLength(
                    data + c, data + p, static_cast<std::uint32_t>(std::min<std::size_t>(to - p, compareLimit)));
                std::size_t back = 0;
                while (back < backLimit && p - back > covered && c - back > oldest &&
                       data[p - back - 1] == data[c - back - 1])
                    ++back;
                if (forward > 0 && back + forward > bestScore)
                    bestCandidate = c, bestScore = back + forward;
            }
            if (bestScore > 0) {
                const std::size_t c = bestCandidate;
                const std::size_t bestForward = bytes::commonLength(
                    data + c, data + p, static_cast<std::uint32_t>(std::min<std::size_t>(to - p, compareLimit)));
                std::size_t back = 0;
                while (p - back > covered && c - back > oldest && data[p - back - 1] == data[c - back - 1])
                    ++back;
                LongMatch m{p - back, back + bestForward, static_cast<std::uint32_t>(p - c)};
                if (m.length >= minLength) {
                    growToEnd(data, to, m);
                    out.push_back(m);
                    covered = m.pos + m.length;
                }
            }
        }
        // Newest first; the oldest entry of a full bucket goes.
        for (unsigned i = bucketSize - 1; i > 0; --i)
            bucket[i] = bucket[i - 1];
        bucket[0] = {self, check};
    }
    hash_ = h;
}

}  // namespace piar
