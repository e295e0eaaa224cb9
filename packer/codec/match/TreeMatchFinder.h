#pragma once

#include "packer/base/LargeArray.h"
#include "packer/codec/match/Match.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace piar {

struct TreeSettings {
    unsigned hashBits;    // tree heads: 2^hashBits
    unsigned depth;       // tree steps per position searched
    unsigned primeDepth;  // tree steps per position of the prime, where nothing is collected
    unsigned niceLength;  // comparisons stop at this length; a match this long ends the walk
    unsigned goodLength;  // once a match this long is found, the walk takes ...
    unsigned goodDepth;   // ... at most this many steps in all from the one that found it
    unsigned skipShift;   // after 2^skipShift positions without a match, one more is skipped
};

// The matches a finder found for a run of consecutive positions (a chunk): for each position its
// matches, each longer and usually farther than the one before.
class ChunkMatches {
public:
    // Starts a chunk of `count` positions from buffer position `from`, none with a match yet.
    void reset(std::size_t from, std::size_t count);
    std::size_t from() const { return from_; }
    std::size_t size() const { return count_.size(); }
    // The matches of buffer position pos (inside the chunk).
    const Match* begin(std::size_t pos) const { return matches_.data() + first_[pos - from_]; }
    const Match* end(std::size_t pos) const { return begin(pos) + count_[pos - from_]; }

    // Sets the matches of buffer position pos; positions are set in order.
    void set(std::size_t pos, const Match* begin, const Match* end);

private:
    std::size_t from_ = 0;
    std::vector<std::uint32_t> first_;  // per position, into matches_
    std::vector<std::uint8_t> count_;
    std::vector<Match> matches_;
};

// Match finder of the strong levels, one per thread: per hash of 4 bytes, a binary search tree
// of the earlier positions of a region ordered by the bytes that follow them. One walk down a
// tree meets the closest earlier strings in sorted order, so every position yields its best
// candidates of each length within `depth` steps, comparing at most `niceLength` bytes per step
// whatever the data. A region is a stretch and the bytes before it (its prime), which are
// registered first with shorter walks; what the finder reports depends on the region's bytes
// only.
class TreeMatchFinder {
public:
    // At most this many matches per position are kept: the longest.
    static constexpr unsigned maxMatches = 8;

    // A finder for regions of at most `positions` bytes (a region's positions are numbered from its
    // start, in 32 bits).
    TreeMatchFinder(const TreeSettings& settings, std::size_t positions);

    // Starts a region at buffer position `from`, forgetting every position registered before.
    // Comparisons read no byte at or past data + end; a position is only ever searched with all of
    // its nice length (or the input's end) readable, since a shorter comparison would leave its
    // tree out of order.
    void reset(const std::uint8_t* data, std::size_t from, std::size_t end);

    // Registers the positions from the region's start up to `to` (the prime), crossing stretches
    // without matches in growing steps.
    void prime(std::size_t to);

    // Searches and registers, in order, every position of the chunk (which follows the positions
    // registered so far), but those inside the long repeats [longBegin, longEnd) that the parser
    // takes whole: of them only the last nice length is registered.
    void search(const LongMatch* longBegin, const LongMatch* longEnd, ChunkMatches& out);

private:
    // Registers pos with a walk of at most `depth` steps; collects the matches longer than any
    // before into `out` when given. Returns the longest length met.
    std::uint32_t walk(std::size_t pos, unsigned depth, std::vector<Match>* out);

    TreeSettings settings_;
    const std::uint8_t* data_ = nullptr;
    std::size_t from_ = 0;
    std::size_t end_ = 0;
    std::vector<std::uint32_t> heads_;  // newest position per hash (pos - from + 1), 0 = none
    LargeArray<std::uint32_t> tree_;    // per position: smaller and larger subtree
    std::vector<Match> found_;
    std::size_t misses_ = 0;     // positions searched since the last match
    std::size_t skipUntil_ = 0;  // positions before this are passed over
};

}  // namespace piar
