#pragma once

#include "packer/codec/Match.h"
#include "packer/codec/internal/LargeArray.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace piar {

// Match finder of the strong levels: per hash of 4 bytes, a binary search tree of the earlier
// positions ordered by the bytes that follow them, rebuilt as each position is added. One walk
// down the tree meets the closest earlier strings in sorted order, so every position yields its
// best candidates of each length within `depth` steps, on repeated records as on anything
// else; a walk compares at most `niceLength` bytes per step. Near 2- and 3-byte matches, the only
// short ones the coding can use, come from one-entry tables.
class BinaryTreeFinder {
public:
    // Positions of one buffer region of at most `window` bytes, each registered once, in order.
    BinaryTreeFinder(std::size_t window, unsigned hashBits, unsigned depth, unsigned niceLength);

    // Starts over with positions from `from` on; no byte at or past data + end is ever read.
    void reset(const std::uint8_t* data, std::size_t from, std::size_t end);
    // The earlier matches at pos, each longer than the one before, cut to maxLength (the longest
    // is grown past niceLength to its full length); registers pos.
    void find(std::size_t pos, std::uint32_t maxLength, std::vector<Match>& out);
    // Registers pos with a walk of at most `depth` steps, collecting nothing; returns the longest
    // length the walk met (0 when none of 4 bytes).
    std::uint32_t skip(std::size_t pos, unsigned depth);

private:
    std::uint32_t walk(std::size_t pos, std::uint32_t maxLength, unsigned depth, std::uint32_t best,
                       std::vector<Match>* out);

    const std::uint8_t* data_ = nullptr;
    std::size_t from_ = 0;
    std::size_t end_ = 0;
    std::size_t window_;
    unsigned hashBits_;
    unsigned depth_;
    unsigned nice_;
    std::vector<std::uint32_t> head_;  // newest position - from + 1 per hash, 0 = none
    LargeArray<std::uint32_t> tree_;   // per position: smaller and larger subtree (position - from + 1)
    std::vector<std::uint32_t> head2_, head3_;
};

}  // namespace piar
