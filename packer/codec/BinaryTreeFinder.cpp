#include "packer/codec/BinaryTreeFinder.h"

#include "packer/codec/Rar5Coding.h"
#include "packer/codec/internal/Bytes.h"

#include <algorithm>

namespace piar {

namespace {

constexpr unsigned hash3Bits = 16;
// Shorter matches are worth their symbols only this near (the coding adds to the length of
// farther ones).
constexpr std::size_t maxDistance2 = 0x100;
constexpr std::size_t maxDistance3 = 0x2000;

std::uint32_t hashOf(std::uint32_t v, unsigned bits) { return (v * 2654435761u) >> (32 - bits); }

}  // namespace

BinaryTreeFinder::BinaryTreeFinder(std::size_t window, unsigned hashBits, unsigned depth, unsigned niceLength)
    : window_(window),
      hashBits_(hashBits),
      depth_(depth),
      nice_(niceLength),
      head_(std::size_t(1) << hashBits),
      tree_(2 * window),
      head2_(1u << 16),
      head3_(std::size_t(1) << hash3Bits)
{}

void BinaryTreeFinder::reset(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    data_ = data;
    from_ = from;
    end_ = std::min(end, from + window_);
    std::fill(head_.begin(), head_.end(), 0);
    std::fill(head2_.begin(), head2_.end(), 0);
    std::fill(head3_.begin(), head3_.end(), 0);
}

void BinaryTreeFinder::find(std::size_t pos, std::uint32_t maxLength, std::vector<Match>& out)
{
    out.clear();
    // The tree is always walked as far as the region allows, whatever the caller needs: a
    // shorter limit here would leave nodes out of order for later walks.
    const auto available = static_cast<std::uint32_t>(std::min<std::size_t>(end_ - pos, rar5::maxMatch));
    maxLength = std::min(maxLength, available);
    if (available < 2)
        return;
    const std::uint8_t* cur = data_ + pos;
    const auto self = static_cast<std::uint32_t>(pos - from_ + 1);
    std::uint32_t best = 1;
    const auto probe = [&](std::uint32_t& slot, std::size_t maxDistance) {
        const std::uint32_t c = slot;
        slot = self;
        if (c == 0 || self - c > maxDistance)
            return;
        const std::uint32_t len = bytes::commonLength(cur - (self - c), cur, available);
        if (len > best) {
            best = len;
            out.push_back({len, self - c});
        }
    };
    probe(head2_[cur[0] | (cur[1] << 8)], maxDistance2);
    if (available >= 3)
        probe(head3_[hashOf((cur[0] | (cur[1] << 8) | (cur[2] << 16)) << 8, hash3Bits)], maxDistance3);
    walk(pos, available, depth_, best, &out);
    // Cut to what the caller can use, keeping the lengths growing.
    std::size_t kept = 0;
    for (const Match& m : out) {
        const std::uint32_t len = std::min(m.length, maxLength);
        if (len >= 2 && (kept == 0 || len > out[kept - 1].length))
            out[kept++] = {len, m.distance};
    }
    out.resize(kept);
}

std::uint32_t BinaryTreeFinder::skip(std::size_t pos, unsigned depth)
{
    const auto available = static_cast<std::uint32_t>(std::min<std::size_t>(end_ - pos, rar5::maxMatch));
    const std::uint8_t* cur = data_ + pos;
    const auto self = static_cast<std::uint32_t>(pos - from_ + 1);
    if (available >= 2)
        head2_[cur[0] | (cur[1] << 8)] = self;
    if (available >= 3)
        head3_[hashOf((cur[0] | (cur[1] << 8) | (cur[2] << 16)) << 8, hash3Bits)] = self;
    return walk(pos, available, depth, 0, nullptr);
}

std::uint32_t BinaryTreeFinder::walk(std::size_t pos, std::uint32_t maxLength, unsigned depth, std::uint32_t best,
                                     std::vector<Match>* out)
{
    if (maxLength < 4)
        return 0;
    const std::uint8_t* cur = data_ + pos;
    const auto self = static_cast<std::uint32_t>(pos - from_ + 1);
    std::uint32_t& head = head_[hashOf(bytes::load32(cur), hashBits_)];
    std::uint32_t candidate = head;
    head = self;
    // The tree is compared up to `limit` bytes; a candidate that long replaces its node.
    const std::uint32_t limit = std::min(maxLength, nice_);
    std::uint32_t* smaller = &tree_[2 * (self - 1)];
    std::uint32_t* larger = smaller + 1;
    std::uint32_t smallerLength = 0, largerLength = 0, longest = 0;
    for (; candidate != 0 && depth > 0; --depth) {
        const std::uint8_t* prev = data_ + from_ + candidate - 1;
        std::uint32_t* pair = &tree_[2 * (candidate - 1)];
        std::uint32_t len = std::min(smallerLength, largerLength);
        len += bytes::commonLength(prev + len, cur + len, limit - len);
        longest = std::max(longest, len);
        if (len > best && out) {
            best = len;
            const std::uint32_t full =
                len == limit ? len + bytes::commonLength(prev + len, cur + len, maxLength - len) : len;
            out->push_back({full, self - candidate});
        }
        if (len == limit) {
            *smaller = pair[0];
            *larger = pair[1];
            return longest;
        }
        if (prev[len] < cur[len]) {
            *smaller = candidate;
            smaller = pair + 1;
            candidate = *smaller;
            smallerLength = len;
        } else {
            *larger = candidate;
            larger = pair;
            candidate = *larger;
            largerLength = len;
        }
    }
    *smaller = 0;
    *larger = 0;
    return longest;
}

}  // namespace piar
