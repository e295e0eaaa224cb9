#include "packer/codec/MatchFinder.h"

#include <algorithm>
#include <cstring>

namespace piar {

namespace {
constexpr std::size_t minHashBytes = 4;
constexpr int hash3Bits = 16;
constexpr int hash4Bits = 18;
// Three-byte matches pay off only near: farther ones cost more than their literals.
constexpr std::size_t maxDistance3 = 0x2000;
}  // namespace

MatchFinder::MatchFinder(std::size_t dictionary, int hashBits, unsigned chainBytes, unsigned depth, unsigned niceLength)
    : dictionary_(dictionary),
      mask_(dictionary - 1),
      hashBits_(hashBits),
      chainMask_(~std::uint64_t(0) >> (64 - 8 * chainBytes)),
      depth_(depth),
      nice_(niceLength),
      buffer_(new std::uint8_t[2 * dictionary + 8]),
      head_(std::size_t(1) << hashBits, 0),
      chain_(new std::uint32_t[dictionary]),
      head3_(std::size_t(1) << hash3Bits, 0),
      head4_(chainBytes > 4 ? std::size_t(1) << hash4Bits : 0, 0)
{}

void MatchFinder::refill(const Source& source, std::size_t lookahead)
{
    while (!ended_ && filled_ - cursor_ < lookahead) {
        if (filled_ == 2 * dictionary_)
            slide();
        const std::size_t got = source(buffer_.get() + filled_, 2 * dictionary_ - filled_);
        if (got == 0) {
            ended_ = true;
            // Hashes read a few bytes past the end; make them the same on every run.
            std::memset(buffer_.get() + filled_, 0, 8);
        }
        filled_ += got;
    }
}

void MatchFinder::slide()
{
    // Only the newest dictionary's worth of history can still be referenced.
    const std::size_t shift = dictionary_;
    std::memmove(buffer_.get(), buffer_.get() + shift, filled_ - shift);
    filled_ -= shift;
    cursor_ -= shift;
    const auto rebase = [shift](std::uint32_t& v) { v = v > shift ? static_cast<std::uint32_t>(v - shift) : 0; };
    for (auto& v : head_)
        rebase(v);
    for (std::size_t i = 0; i < dictionary_; ++i)
        rebase(chain_[i]);
    for (auto& v : head3_)
        rebase(v);
    for (auto& v : head4_)
        rebase(v);
}

std::uint32_t MatchFinder::hashAt(std::size_t pos) const
{
    std::uint64_t v;
    std::memcpy(&v, buffer_.get() + pos, 8);
    return static_cast<std::uint32_t>(((v & chainMask_) * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
}

std::uint32_t MatchFinder::hash4At(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - hash4Bits);
}

// Checks the one candidate a single-entry table holds and makes pos its newest entry.
void MatchFinder::probe(std::uint32_t& slot, std::size_t pos, std::size_t maxDistance, std::uint32_t minLength,
                        std::uint32_t maxLength, std::uint32_t& bestLength, std::vector<Match>& matches)
{
    const std::uint32_t candidate = slot;
    const auto self = static_cast<std::uint32_t>(pos + 1);
    slot = self;
    if (candidate == 0 || candidate == self || pos - (candidate - 1) > maxDistance)
        return;
    const std::uint8_t* cur = buffer_.get() + pos;
    const std::uint8_t* prev = buffer_.get() + candidate - 1;
    if (prev[bestLength] != cur[bestLength])
        return;
    const std::uint32_t len = commonLength(prev, cur, maxLength);
    if (len >= minLength && len > bestLength) {
        matches.push_back({len, static_cast<std::uint32_t>(pos - (candidate - 1))});
        bestLength = len;
    }
}

std::uint32_t MatchFinder::hash3At(const std::uint8_t* p)
{
    const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    return (v * 2654435761u) >> (32 - hash3Bits);
}

std::uint32_t MatchFinder::commonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) const
{
    std::uint32_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

void MatchFinder::insert(std::size_t pos)
{
    if (filled_ - pos < minHashBytes)
        return;
    const std::uint32_t h = hashAt(pos);
    chain_[pos & mask_] = head_[h];
    head_[h] = static_cast<std::uint32_t>(pos + 1);
    head3_[hash3At(buffer_.get() + pos)] = static_cast<std::uint32_t>(pos + 1);
    if (!head4_.empty())
        head4_[hash4At(buffer_.get() + pos)] = static_cast<std::uint32_t>(pos + 1);
}

Match MatchFinder::findAndInsert(std::size_t pos, std::uint32_t maxLength)
{
    findAll(pos, maxLength, scratch_);
    return scratch_.empty() ? Match{} : scratch_.back();
}

void MatchFinder::findAll(std::size_t pos, std::uint32_t maxLength, std::vector<Match>& matches)
{
    matches.clear();
    if (filled_ - pos < minHashBytes || maxLength < minHashBytes)
        return;
    const std::uint32_t h = hashAt(pos);
    const auto self = static_cast<std::uint32_t>(pos + 1);
    std::uint32_t candidate = head_[h];
    if (candidate == self) {
        // Searched before (a parse step may end where it last searched): already registered.
        candidate = chain_[pos & mask_];
    } else {
        chain_[pos & mask_] = candidate;
        head_[h] = self;
    }

    const std::uint8_t* cur = buffer_.get() + pos;
    std::uint32_t bestLength = 2;
    probe(head3_[hash3At(cur)], pos, maxDistance3, 3, maxLength, bestLength, matches);
    if (!head4_.empty())
        probe(head4_[hash4At(cur)], pos, maxDistance(), 4, maxLength, bestLength, matches);
    if (bestLength >= nice_ || bestLength == maxLength)
        return;
    bestLength = std::max<std::uint32_t>(bestLength, minHashBytes - 1);
    for (unsigned left = depth_; candidate != 0 && left > 0; --left) {
        const std::size_t c = candidate - 1;
        const std::size_t distance = pos - c;
        if (distance > maxDistance())
            break;
        const std::uint8_t* prev = buffer_.get() + c;
        if (prev[bestLength] == cur[bestLength]) {
            const std::uint32_t len = commonLength(prev, cur, maxLength);
            if (len > bestLength) {
                bestLength = len;
                matches.push_back({len, static_cast<std::uint32_t>(distance)});
                if (len >= nice_ || len == maxLength)
                    break;
                // Once a good match is in hand, longer ones rarely pay for a long search.
                if (len >= nice_ / 4)
                    left = std::min(left, depth_ / 4 + 1);
            }
        }
        candidate = chain_[c & mask_];
    }
}

}  // namespace piar
