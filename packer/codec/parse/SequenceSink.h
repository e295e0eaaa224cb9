#pragma once

#include "packer/codec/parse/Sequence.h"

#include <cstddef>
#include <vector>

namespace piar {

// Where a parser hands its sequences, in order, a batch at a time, so that the sequences of a
// stretch need not all be held at once: however many a stretch makes, a parser holds at most one
// batch of them.
class SequenceSink {
public:
    // The most sequences of a batch (384 KiB of them).
    static constexpr std::size_t batchSize = std::size_t(1) << 15;

    virtual ~SequenceSink() = default;
    // Takes the sequences of `batch` (at most batchSize), the next ones of the stretch, and
    // leaves `batch` empty with room for batchSize more. May wait until the receiver has room;
    // may throw to end the parse.
    virtual void take(std::vector<Sequence>& batch) = 0;
};

}  // namespace piar
