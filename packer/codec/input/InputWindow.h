#pragma once

#include "packer/base/LargeArray.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace piar {

// The input as the later stages see it, a round at a time: one buffer holding the dictionary's
// worth of history before the round, the round itself, and bytes read ahead after it, so that a
// match searched at the round's last position still sees everything it may cover. Memory is
// the history, a round and the lookahead, whatever the input's size.
class InputWindow {
public:
    using Source = std::function<std::size_t(std::uint8_t*, std::size_t)>;

    InputWindow(std::size_t history, std::size_t round, std::size_t lookahead);

    // Moves on to the next round, reading from `source` (which returns 0 at its end); false when
    // the input is done. The bytes of the history and the lookahead stay where the stages see them,
    // moved down together with the round.
    bool next(const Source& source);

    const std::uint8_t* data() const { return buffer_.get(); }
    std::uint64_t origin() const { return origin_; }  // input offset of data()[0]
    std::size_t from() const { return from_; }        // the round is data()[from, to)
    std::size_t to() const { return to_; }
    std::size_t end() const { return filled_; }  // bytes readable: the round, then the lookahead
    std::uint64_t total() const { return origin_ + filled_; }

private:
    std::size_t history_, round_, lookahead_;
    LargeArray<std::uint8_t> buffer_;
    std::uint64_t origin_ = 0;
    std::size_t from_ = 0, to_ = 0, filled_ = 0;
    bool ended_ = false;
};

}  // namespace piar
