#include "packer/codec/match/TreeMatchFinder.h"

#include "packer/base/Bytes.h"
#include "packer/codec/rar5/Rar5Coding.h"

#include <algorithm>

namespace piar {

void ChunkMatches::reset(std::size_t from, std::size_t count)
{
    from_ = from;
    first_.assign(count, 0);
    count_.assign(count, 0);
    matches_.clear();
}

void ChunkMatches::set(std::size_t pos, const Match* begin, const Match* end)
{
    first_[pos - from_] = static_cast<std::uint32_t>(matches_.size());
    count_[pos - from_] = static_cast<std::uint8_t>(end - begin);
    matches_.insert(matches_.end(), begin, end);
}

TreeMatchFinder::TreeMatchFinder(const TreeSettings& settings, std::size_t positions)
    : settings_(settings), heads_(std::size_t(1) << settings.hashBits), tree_(2 * positions)
{}

void TreeMatchFinder::reset(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    data_ = data;
    from_ = from;
    end_ = end;
    std::fill(heads_.begin(), heads_.end(), 0);
    misses_ = 0;
    skipUntil_ = 0;
}

void TreeMatchFinder::prime(std::size_t to)
{
    // Where nothing matched for a while, the prime is crossed in growing steps: a later match
    // that needs those bytes is still found at the positions between the steps.
    std::size_t lastMatch = from_;
    for (std::size_t pos = from_; pos < to && pos + 4 <= end_; pos += 1 + ((pos - lastMatch) >> settings_.skipShift))
        if (walk(pos, settings_.primeDepth, nullptr) >= 4)
            lastMatch = pos;
}

void TreeMatchFinder::search(const LongMatch* longBegin, const LongMatch* longEnd, ChunkMatches& out)
{
    const unsigned nice = settings_.niceLength;
    const std::size_t last = out.from() + out.size();
    const LongMatch* lm = longBegin;
    for (std::size_t pos = out.from(); pos < last && pos + 4 <= end_; ++pos) {
        while (lm != longEnd && lm->pos + lm->length <= pos + nice)
            ++lm;
        if (lm != longEnd && pos >= lm->pos) {
            pos = lm->pos + lm->length - nice - 1;
            continue;
        }
        if (pos < skipUntil_)
            continue;
        found_.clear();
        walk(pos, settings_.depth, &found_);
        if (found_.empty()) {
            // Nothing here: the longer nothing matched, the farther the next look.
            ++misses_;
            skipUntil_ = std::max(skipUntil_, pos + 1 + (misses_ >> settings_.skipShift));
            continue;
        }
        misses_ = 0;
        const std::size_t keep = std::min<std::size_t>(found_.size(), maxMatches);
        out.set(pos, found_.data() + found_.size() - keep, found_.data() + found_.size());
    }
}

std::uint32_t TreeMatchFinder::walk(std::size_t pos, unsigned depth, std::vector<Match>* out)
{
    const std::uint8_t* cur = data_ + pos;
    const auto self = static_cast<std::uint32_t>(pos - from_ + 1);
    std::uint32_t* head = &heads_[(bytes::load32(cur) * 2654435761u) >> (32 - settings_.hashBits)];
    std::uint32_t candidate = *head;
    *head = self;
    // The tree is compared up to `limit` bytes; a candidate that long replaces its node.
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(end_ - pos, settings_.niceLength));
    std::uint32_t* smaller = &tree_[2 * (self - 1)];
    std::uint32_t* larger = smaller + 1;
    std::uint32_t smallerLength = 0, largerLength = 0, longest = 0, best = 3;
    // The next step goes down one of a node's two subtrees: their roots and bytes are fetched while
    // the node is compared, so the walk waits for memory once per step, not twice.
    const auto fetch = [&](std::uint32_t node, std::uint32_t len) {
        if (node != 0) {
            __builtin_prefetch(&tree_[2 * (node - 1)]);
            __builtin_prefetch(data_ + from_ + node - 1 + len);
        }
    };
    for (; candidate != 0 && depth > 0; --depth) {
        const std::uint32_t delta = self - candidate;
        const std::uint8_t* prev = cur - delta;
        std::uint32_t* pair = &tree_[2 * (candidate - 1)];
        std::uint32_t len = std::min(smallerLength, largerLength);
        fetch(pair[0], len);
        fetch(pair[1], len);
        len += bytes::commonLength(prev + len, cur + len, limit - len);
        longest = std::max(longest, len);
        if (len > best) {
            best = len;
            if (out)
                out->push_back({len, delta});
            // A good match rarely gains much from a long search for a longer one.
            if (len >= settings_.goodLength)
                depth = std::min(depth, settings_.goodDepth);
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
