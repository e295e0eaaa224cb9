#pragma once

#include "packer/base/LargeArray.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace piar {

// The input as the later stages see it, a round at a time: one buffer holding the dictionary's
// worth of history before the round, then the round itself. Memory is the history and a round,
// whatever the input's size.
class InputWindow {
public:
    using Source = std::function<std::size_t(std::uint8_t*, std::size_t)>;

    InputWindow(std::size_t history, std::size_t round);

    // Moves on to the next round, reading from `source` (which returns 0 at its end); false when
    // the input is done. The bytes of the history stay where the stages see them, moved down
    // together with the round.
    bool next(const Source& source);

    const std::uint8_t* data() const { return buffer_.get(); }
    std::uint64_t origin() const { return origin_; }  // input offset of data()[0]
    std::size_t from() const { return from_; }        // the round is data()[from, to)
    std::size_t to() const { return to_; }
    std::uint64_t total() const { return origin_ + to_; }

private:
    std::size_t history_, round_;
    LargeArray<std::uint8_t> buffer_;
    std::uint64_t origin_ = 0;
    std::size_t from_ = 0, to_ = 0;
};

}  // namespace piar
