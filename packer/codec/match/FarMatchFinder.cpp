#include "packer/codec/match/FarMatchFinder.h"

#include "packer/base/Bytes.h"

#include <algorithm>

namespace piar {

namespace {

// A repeat is compared this far forwards and backwards at most: the parse takes one this long
// whole anyway.
constexpr std::size_t forwardLimit = 4096;
constexpr std::size_t backLimit = 256;
// After a repeat is found, look-ups go on this many bytes before its end: another repeat that
// starts inside it and reaches farther is found there, and the positions before are not looked
// up again.
constexpr std::size_t overlap = 32;
// Buckets are fetched this many positions (inserted or looked up) ahead of their use.
constexpr std::size_t lookAhead = 16;
// After 2^missShift look-ups without a repeat, one more position is passed over (bounded work
// where nothing repeats from far).
constexpr unsigned missShift = 10;

// The bytes of a key, mixed into 64 bits; the bucket is chosen by the top bits of one product, the
// check is taken from another, so the two are independent.
std::uint64_t keyAt(const std::uint8_t* p)
{
    const std::uint64_t a = bytes::load64(p) * 0xFF51AFD7ED558CCDull;
    return (a ^ (a >> 29)) ^ bytes::load64(p + 8);
}
std::uint64_t hashOf(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
std::uint32_t checkOf(std::uint64_t key) { return static_cast<std::uint32_t>((key * 0xC2B2AE3D27D4EB4Full) >> 56); }

// Twice as many entries as a region has sampled positions.
unsigned bucketBitsFor(std::size_t region, unsigned step, unsigned ways)
{
    unsigned bits = 10;
    while ((std::size_t(ways) << bits) < 2 * (region / step))
        ++bits;
    return bits;
}

}  // namespace

FarMatchFinder::FarMatchFinder(const FarSettings& settings, std::size_t region)
    : settings_(settings),
      maxBucketBits_(
          bucketBitsFor(std::min(region, settings.step * ((std::size_t(1) << sampleBits) - 1)), settings.step, ways)),
      table_(std::size_t(ways) << maxBucketBits_)
{}

FarMatchFinder::Entry* FarMatchFinder::bucket(std::uint64_t key) const
{
    return &table_[(hashOf(key) >> (64 - bucketBits_)) * ways];
}

void FarMatchFinder::index(const std::uint8_t* data, std::size_t oldest, std::size_t from, std::size_t to)
{
    from = std::max(from, to - std::min(to, settings_.step * ((std::size_t(1) << sampleBits) - 2)));
    data_ = data;
    oldest_ = oldest;
    from_ = from;
    misses_ = 0;
    // A smaller region gets fewer buckets: less to clear, and as full.
    bucketBits_ = std::min(maxBucketBits_, bucketBitsFor(to > from ? to - from : 0, settings_.step, ways));
    std::fill(table_.get(), table_.get() + (std::size_t(ways) << bucketBits_), Entry{0});
    const std::size_t ahead = lookAhead * settings_.step;
    for (std::size_t p = from; p + key <= to; p += settings_.step) {
        if (p + ahead + key <= to)
            __builtin_prefetch(bucket(keyAt(data + p + ahead)));
        const std::uint64_t k = keyAt(data + p);
        Entry* b = bucket(k);
        // Newest first; the oldest entry of a full bucket goes.
        std::copy_backward(b, b + ways - 1, b + ways);
        b[0] = static_cast<Entry>((p - from) / settings_.step + 1) | checkOf(k) << sampleBits;
    }
}

LongMatch FarMatchFinder::lookUp(std::size_t pos, std::size_t floor, std::size_t end, std::uint32_t maxDistance,
                                 std::uint32_t known) const
{
    LongMatch best{pos, 0, 0};
    const std::uint64_t k = keyAt(data_ + pos);
    const Entry* b = bucket(k);
    const std::uint32_t check = checkOf(k);
    const auto limit = static_cast<std::uint32_t>(std::min(end - pos, forwardLimit));
    for (unsigned w = 0; w < ways && b[w] != 0; ++w) {
        const std::size_t c = from_ + ((b[w] & ((1u << sampleBits) - 1)) - 1) * settings_.step;
        if ((b[w] >> sampleBits) != check || pos - c > maxDistance || pos - c == known)
            continue;
        const std::size_t forward = bytes::commonLength(data_ + c, data_ + pos, limit);
        if (forward < key)
            continue;
        std::size_t back = 0;
        while (back < backLimit && pos - back > floor && c - back > oldest_ &&
               data_[pos - back - 1] == data_[c - back - 1])
            ++back;
        if (back + forward > best.length)
            best = {pos - back, back + forward, static_cast<std::uint32_t>(pos - c)};
    }
    return best;
}

void FarMatchFinder::search(const ChunkMatches& tree, const LongMatch* longBegin, const LongMatch* longEnd,
                            std::size_t end, std::uint32_t maxDistance, std::vector<LongMatch>& out)
{
    out.clear();
    // The positions to look up first, so that each one's bucket is fetched well before it is read.
    wanted_.clear();
    const std::size_t last = tree.from() + tree.size();
    const LongMatch* lm = longBegin;
    for (std::size_t pos = tree.from(); pos < last && pos + key <= end; ++pos) {
        while (lm != longEnd && lm->pos + lm->length <= pos)
            ++lm;
        if (lm != longEnd && pos >= lm->pos)
            pos = lm->pos + lm->length - 1;
        else if (tree.begin(pos) == tree.end(pos) || tree.end(pos)[-1].length < settings_.below)
            wanted_.push_back(pos);
    }
    std::size_t floor = tree.from();  // no repeat is grown back before this (the chunk, a long repeat's end)
    std::size_t next = tree.from();   // positions before this are passed over
    lm = longBegin;
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        if (i + lookAhead < wanted_.size())
            __builtin_prefetch(bucket(keyAt(data_ + wanted_[i + lookAhead])));
        const std::size_t pos = wanted_[i];
        if (pos < next)
            continue;
        for (; lm != longEnd && lm->pos + lm->length <= pos; ++lm)
            floor = std::max(floor, lm->pos + lm->length);
        // A candidate at the distance of the repeat covering pos only continues it.
        const bool covered = !out.empty() && out.back().pos + out.back().length > pos;
        const LongMatch m = lookUp(pos, floor, end, maxDistance, covered ? out.back().distance : 0);
        if (m.length == 0) {
            ++misses_;
            next = pos + 1 + (misses_ >> missShift);
            continue;
        }
        misses_ = 0;
        // Kept only when it reaches farther than the last; it replaces those it starts before.
        if (out.empty() || m.pos + m.length > out.back().pos + out.back().length) {
            while (!out.empty() && out.back().pos >= m.pos)
                out.pop_back();
            out.push_back(m);
        }
        next = std::max(pos + 1, out.back().pos + out.back().length - overlap);
    }
}

}  // namespace piar
