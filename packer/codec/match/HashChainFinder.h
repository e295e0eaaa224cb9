#pragma once

#include "packer/codec/match/Match.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace piar {

// Match finder of the fast levels: hash chains of 4-byte prefixes over a small window that stays
// in the processor's cache, with as many hash heads as window positions (so chains hold few
// foreign entries), a bounded number of steps per search, plus a one-entry table of 3-byte
// prefixes for short near matches. Work per position is bounded by `depth` whatever the data.
class HashChainFinder {
public:
    HashChainFinder(unsigned windowLog, unsigned depth, unsigned niceLength);

    // Starts over on a new buffer; no byte at or past data + end is ever read.
    void reset(const std::uint8_t* data, std::size_t end);
    // Registers pos without searching.
    void insert(std::size_t pos);
    // The longest earlier match at pos (length 0 if none of 3 or more), at most maxLength long and
    // closer than the window; registers pos.
    Match find(std::size_t pos, std::uint32_t maxLength);

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t end_ = 0;
    std::size_t mask_;
    unsigned hashBits_;
    unsigned depth_;
    unsigned nice_;
    std::vector<std::uint32_t> head_;         // newest position + 1 per hash, 0 = none
    std::unique_ptr<std::uint32_t[]> chain_;  // previous position + 1 with the same hash
    std::vector<std::uint32_t> head3_;
};

}  // namespace piar
