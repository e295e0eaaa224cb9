#pragma once

#include "packer/base/LargeArray.h"
#include "packer/codec/match/Match.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace piar {

struct TreeSettings {
    std::size_t window;   // positions kept in the trees: matches reach back window - 1 bytes at most
    unsigned hashBits;    // tree heads: 2^hashBits, shared out among the classes
    unsigned depth;       // tree steps per position
    unsigned niceLength;  // comparisons stop at this length; a match this long ends the walk
    unsigned goodLength;  // once a match this long is found, the walk takes ...
    unsigned goodDepth;   // ... at most this many steps in all from the one that found it
    unsigned skipShift;   // after 2^skipShift positions of a class without a match, one more is skipped
};

// The matches a finder found for a run of consecutive positions (a chunk): for each position its
// matches, each longer and usually farther than the one before. Each class fills in its own
// positions in arrays of its own, so both classes can fill the same chunk at once without
// sharing a cache line.
class ChunkMatches {
public:
    // Starts a chunk of `count` positions from buffer position `from`.
    void reset(std::size_t from, std::size_t count);
    std::size_t from() const { return from_; }
    std::size_t size() const { return size_; }
    // The matches of buffer position pos (inside the chunk).
    const Match* begin(std::size_t pos) const
    {
        const Found& f = found_[found_[0].count[pos - from_] > 0 ? 0 : 1];
        return f.matches.data() + f.first[pos - from_];
    }
    const Match* end(std::size_t pos) const
    {
        return begin(pos) + found_[0].count[pos - from_] + found_[1].count[pos - from_];
    }

private:
    friend class TreeMatchFinder;
    struct Found {
        std::vector<std::uint32_t> first;  // per position, into matches
        std::vector<std::uint8_t> count;   // per position; 0 for the other class's positions
        std::vector<Match> matches;
    };
    std::size_t from_ = 0;
    std::size_t size_ = 0;
    Found found_[2];
};

// Match finder of the strong levels: per hash of 4 bytes, a binary search tree of the earlier
// positions of a window ordered by the bytes that follow them, kept across the whole input (a
// position's node is reused once it has left the window). One walk down a tree meets the closest
// earlier strings in sorted order, so every position yields its best candidates of each length
// within `depth` steps, comparing at most `niceLength` bytes per step whatever the data.
//
// The hashes fall into two classes with trees of their own: each class's positions are searched
// by search() for that class alone, which touches nothing of the other class, so the two can run
// on two threads at once and the result is the same as one after the other.
class TreeMatchFinder {
public:
    static constexpr unsigned classes = 2;
    // At most this many matches per position are kept: the longest.
    static constexpr unsigned maxMatches = 8;

    // `lead`: how far one class's search may be ahead of the other's (a position's node is kept
    // that much longer than the window, so the class behind never meets a node reused already).
    TreeMatchFinder(const TreeSettings& settings, std::size_t lead);

    // Searches and registers, in order, every position of class `cls` in [from, to) of the chunk
    // (buffer positions; data[0] is input offset `origin`). Comparisons read no byte at or past
    // data + end; a position is only ever searched with all of its nice length (or the input's
    // end) readable, since a shorter comparison would leave its tree out of order.
    void search(unsigned cls, const std::uint8_t* data, std::uint64_t origin, std::size_t end, ChunkMatches& out);

    // Keeps the stored positions small: called between chunks (no search running) with the input
    // offset reached; every few GiB it shifts them all down.
    void normalize(std::uint64_t offset);

private:
    struct ClassState {
        std::uint64_t misses = 0;     // positions searched since the last match
        std::uint64_t skipUntil = 0;  // input offset before which positions are passed over
        std::uint64_t repeatEnd = 0;  // a long repeat goes on up to here
    };

    void walk(std::uint32_t* head, const std::uint8_t* cur, std::uint64_t offset, std::uint32_t available,
              std::vector<Match>& out);

    TreeSettings settings_;
    std::size_t slots_;                 // nodes: the window and the lead
    std::uint64_t base_ = 0;            // input offset of stored position 1
    std::vector<std::uint32_t> heads_;  // newest position per hash (offset - base + 1), 0 = none; by class
    LargeArray<std::uint32_t> tree_;    // per node: smaller and larger subtree
    ClassState state_[classes];
};

}  // namespace piar
