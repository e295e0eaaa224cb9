#include "MatchFinder.h"

#include <cstring>

namespace piar {

namespace {
constexpr std::size_t minHashBytes = 4;
}

MatchFinder::MatchFinder(std::size_t dictionary, int hashBits, unsigned depth, unsigned niceLength)
    : dictionary_(dictionary), mask_(dictionary - 1), hashBits_(hashBits), depth_(depth), nice_(niceLength),
      buffer_(2 * dictionary + 8), head_(std::size_t(1) << hashBits, 0), chain_(dictionary, 0)
{
}

void MatchFinder::refill(const Source& source, std::size_t lookahead)
{
    while (!ended_ && filled_ - cursor_ < lookahead) {
        if (filled_ == 2 * dictionary_)
            slide();
        const std::size_t got = source(buffer_.data() + filled_, 2 * dictionary_ - filled_);
        if (got == 0)
            ended_ = true;
        filled_ += got;
    }
}

void MatchFinder::slide()
{
    // Only the newest dictionary's worth of history can still be referenced.
    const std::size_t shift = dictionary_;
    std::memmove(buffer_.data(), buffer_.data() + shift, filled_ - shift);
    filled_ -= shift;
    cursor_ -= shift;
    const auto rebase = [shift](std::uint32_t& v) { v = v > shift ? static_cast<std::uint32_t>(v - shift) : 0; };
    for (auto& v : head_)
        rebase(v);
    for (auto& v : chain_)
        rebase(v);
}

std::uint32_t MatchFinder::hashAt(std::size_t pos) const
{
    std::uint32_t v;
    std::memcpy(&v, buffer_.data() + pos, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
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
}

Match MatchFinder::findAndInsert(std::size_t pos, std::uint32_t maxLength)
{
    Match best;
    if (filled_ - pos < minHashBytes || maxLength < minHashBytes)
        return best;
    const std::uint32_t h = hashAt(pos);
    std::uint32_t candidate = head_[h];
    chain_[pos & mask_] = candidate;
    head_[h] = static_cast<std::uint32_t>(pos + 1);

    const std::uint8_t* cur = buffer_.data() + pos;
    std::uint32_t bestLength = minHashBytes - 1;
    for (unsigned left = depth_; candidate != 0 && left > 0; --left) {
        const std::size_t c = candidate - 1;
        const std::size_t distance = pos - c;
        if (distance > maxDistance())
            break;
        const std::uint8_t* prev = buffer_.data() + c;
        if (prev[bestLength] == cur[bestLength]) {
            const std::uint32_t len = commonLength(prev, cur, maxLength);
            if (len > bestLength) {
                bestLength = len;
                best.length = len;
                best.distance = static_cast<std::uint32_t>(distance);
                if (len >= nice_ || len == maxLength)
                    break;
            }
        }
        candidate = chain_[c & mask_];
    }
    return best;
}

} // namespace piar
