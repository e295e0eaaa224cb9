#pragma once

#include "packer/codec/match/Match.h"
#include "packer/codec/parse/SequenceSink.h"

#include <cstddef>
#include <cstdint>

namespace piar {

// One stretch of the input, parsed on its own: what a parser sees depends only on the bytes
// from primeFrom to end and on the long repeats, never on other stretches' parses, so stretches
// can be parsed on any thread in any order with the same result.
struct Stretch {
    const std::uint8_t* data;    // the input buffer
    std::size_t oldest;          // no match reaches before data[oldest]
    std::size_t primeFrom;       // the match finder indexes [primeFrom, begin) first
    std::size_t begin;           // the bytes to parse: [begin, end)
    std::size_t end;             // nothing at or past data + end is read
    std::uint32_t maxDistance;   // the dictionary's farthest distance
    const LongMatch* longBegin;  // long repeats inside [begin, end), in order, taken as they are
    const LongMatch* longEnd;
};

// A parser of stretches with its own match finder; one per thread.
class StretchParser {
public:
    virtual ~StretchParser() = default;
    // Turns the stretch into sequences covering exactly [begin, end), handed to `out` in order,
    // a batch at a time.
    virtual void parse(const Stretch& stretch, SequenceSink& out) = 0;
};

}  // namespace piar
