#include "packer/codec/match/HashChainFinder.h"

#include "packer/base/Bytes.h"

#include <algorithm>

namespace piar {

namespace {

constexpr unsigned hash3Bits = 14;
// Three-byte matches pay off only near: farther ones cost more than their literals.
constexpr std::size_t maxDistance3 = 0x2000;

std::uint32_t hash4(std::uint32_t v, unsigned bits) { return (v * 2654435761u) >> (32 - bits); }

}  // namespace

HashChainFinder::HashChainFinder(unsigned windowLog, unsigned depth, unsigned niceLength)
    : mask_((std::size_t(1) << windowLog) - 1),
      hashBits_(windowLog),
      depth_(depth),
      nice_(niceLength),
      head_(std::size_t(1) << windowLog),
      chain_(new std::uint32_t[std::size_t(1) << windowLog]),
      head3_(std::size_t(1) << hash3Bits)
{}

void HashChainFinder::reset(const std::uint8_t* data, std::size_t end)
{
    data_ = data;
    end_ = end;
    std::fill(head_.begin(), head_.end(), 0);
    std::fill(head3_.begin(), head3_.end(), 0);
}

void HashChainFinder::insert(std::size_t pos)
{
    if (pos + 4 > end_)
        return;
    const std::uint32_t v = bytes::load32(data_ + pos);
    std::uint32_t& head = head_[hash4(v, hashBits_)];
    if (head == pos + 1)
        return;  // searched from already (a lazy step looked here)
    chain_[pos & mask_] = head;
    head = static_cast<std::uint32_t>(pos + 1);
    head3_[hash4(v << 8, hash3Bits)] = static_cast<std::uint32_t>(pos + 1);
}

Match HashChainFinder::find(std::size_t pos, std::uint32_t maxLength)
{
    Match best;
    if (pos + 4 > end_ || maxLength < 3)
        return best;
    const std::uint8_t* cur = data_ + pos;
    const std::uint32_t v = bytes::load32(cur);
    const auto self = static_cast<std::uint32_t>(pos + 1);

    std::uint32_t& slot3 = head3_[hash4(v << 8, hash3Bits)];
    const std::uint32_t near = slot3;
    slot3 = self;
    // A position searched before is its own newest entry: it is no match for itself.
    if (near != 0 && near != self && pos - (near - 1) <= maxDistance3) {
        const std::uint32_t len = bytes::commonLength(data_ + near - 1, cur, maxLength);
        if (len >= 3)
            best = {len, static_cast<std::uint32_t>(pos - (near - 1))};
    }

    std::uint32_t& head = head_[hash4(v, hashBits_)];
    std::uint32_t candidate = head;
    if (candidate == self) {
        candidate = chain_[pos & mask_];  // searched from before: already registered
    } else {
        chain_[pos & mask_] = candidate;
        head = self;
    }
    if (maxLength < 4 || best.length >= std::min(nice_, maxLength))
        return best;
    for (unsigned left = depth_; candidate != 0 && left > 0; --left) {
        const std::size_t c = candidate - 1;
        if (pos - c > mask_)
            break;
        const std::uint8_t* prev = data_ + c;
        // The 4-byte check also rejects the hash's foreign entries at the cost of one load.
        if (bytes::load32(prev) == v && (best.length < 4 || prev[best.length] == cur[best.length])) {
            const std::uint32_t len = 4 + bytes::commonLength(prev + 4, cur + 4, maxLength - 4);
            if (len > best.length) {
                best = {len, static_cast<std::uint32_t>(pos - c)};
                if (len >= nice_ || len == maxLength)
                    break;
            }
        }
        candidate = chain_[c & mask_];
    }
    return best;
}

}  // namespace piar
