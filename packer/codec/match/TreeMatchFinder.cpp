#include "packer/codec/match/TreeMatchFinder.h"

#include "packer/base/Bytes.h"
#include "packer/codec/rar5/Rar5Coding.h"

#include <algorithm>

namespace piar {

namespace {
// Inside a long repeat, one position in this many is searched and registered.
constexpr std::uint64_t repeatStride = 2;

std::uint32_t hashOf(const std::uint8_t* p) { return bytes::load32(p) * 2654435761u; }

}  // namespace

void ChunkMatches::reset(std::size_t from, std::size_t count)
{
    from_ = from;
    size_ = count;
    for (Found& f : found_) {
        f.first.resize(count);
        f.count.assign(count, 0);
        f.matches.clear();
    }
}

TreeMatchFinder::TreeMatchFinder(const TreeSettings& settings, std::size_t lead)
    : settings_(settings),
      slots_(settings.window + lead),
      heads_(std::size_t(1) << settings.hashBits, 0),
      tree_(2 * slots_)
{}

void TreeMatchFinder::search(unsigned cls, const std::uint8_t* data, std::uint64_t origin, std::size_t end,
                             ChunkMatches& out)
{
    ClassState& state = state_[cls];
    ChunkMatches::Found& own = out.found_[cls];
    std::vector<Match> found;
    const unsigned headShift = 32 - settings_.hashBits + 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t pos = out.from() + i;
        if (pos + 4 > end)
            break;
        const std::uint32_t h = hashOf(data + pos);
        if ((h & 1) != cls)
            continue;
        const std::uint64_t offset = origin + pos;
        if (offset < state.skipUntil)
            continue;
        const auto available = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos, rar5::maxMatch));
        found.clear();
        walk(&heads_[(std::size_t(cls) << (settings_.hashBits - 1)) | (h >> headShift)], data + pos, offset, available,
             found);
        if (found.empty()) {
            // Nothing here: the longer nothing matched, the farther the next look.
            ++state.misses;
            state.skipUntil = std::max(state.skipUntil, offset + 1 + (state.misses >> settings_.skipShift));
            continue;
        }
        state.misses = 0;
        const Match& longest = found.back();
        // Grown only near the end of the repeat known so far, so a long run costs one growth per
        // repeat, not one per position.
        if (longest.length == settings_.niceLength && offset + settings_.niceLength >= state.repeatEnd) {
            // A long repeat: the parser takes it whole from here, so its inside needs fewer
            // searches; enough of its positions are registered for later repeats of its parts to
            // be found near. Its last positions are all searched, since what follows may
            // continue from them.
            const std::uint32_t full =
                longest.length + bytes::commonLength(data + pos - longest.distance + longest.length,
                                                     data + pos + longest.length, available - longest.length);
            state.repeatEnd = std::max(state.repeatEnd, offset + full - settings_.niceLength);
        }
        if (offset < state.repeatEnd)
            state.skipUntil = std::max(state.skipUntil, offset + repeatStride);
        const std::size_t keep = std::min<std::size_t>(found.size(), maxMatches);
        own.first[i] = static_cast<std::uint32_t>(own.matches.size());
        own.count[i] = static_cast<std::uint8_t>(keep);
        own.matches.insert(own.matches.end(), found.end() - static_cast<std::ptrdiff_t>(keep), found.end());
    }
}

void TreeMatchFinder::walk(std::uint32_t* head, const std::uint8_t* cur, std::uint64_t offset, std::uint32_t available,
                           std::vector<Match>& out)
{
    const std::size_t window = settings_.window;
    const auto self = static_cast<std::uint32_t>(offset - base_ + 1);
    std::uint32_t candidate = *head;
    *head = self;
    // The tree is compared up to `limit` bytes; a candidate that long replaces its node.
    const std::uint32_t limit = std::min(available, settings_.niceLength);
    std::uint32_t* smaller = &tree_[2 * (offset % slots_)];
    std::uint32_t* larger = smaller + 1;
    std::uint32_t smallerLength = 0, largerLength = 0, best = 3;
    for (unsigned depth = settings_.depth; candidate != 0 && depth > 0; --depth) {
        const std::uint32_t delta = self - candidate;
        if (delta >= window)
            break;  // its node holds a newer position by now
        const std::uint8_t* prev = cur - delta;
        std::uint32_t* pair = &tree_[2 * ((offset - delta) % slots_)];
        std::uint32_t len = std::min(smallerLength, largerLength);
        len += bytes::commonLength(prev + len, cur + len, limit - len);
        if (len > best) {
            best = len;
            out.push_back({len, delta});
            // A good match rarely gains much from a long search for a longer one.
            if (len >= settings_.goodLength)
                depth = std::min(depth, settings_.goodDepth);
        }
        if (len == limit) {
            *smaller = pair[0];
            *larger = pair[1];
            return;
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
}

void TreeMatchFinder::normalize(std::uint64_t offset)
{
    if (offset - base_ < (std::uint64_t(1) << 31))
        return;
    const auto shift = static_cast<std::uint32_t>(offset - base_ - settings_.window);
    const auto lower = [shift](std::uint32_t& v) { v = v > shift ? v - shift : 0; };
    std::for_each(heads_.begin(), heads_.end(), lower);
    std::for_each(tree_.get(), tree_.get() + 2 * slots_, lower);
    base_ += shift;
}

}  // namespace piar
