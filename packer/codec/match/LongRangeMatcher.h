#pragma once

#include "packer/codec/match/Match.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace piar {

// Finds long repeats anywhere in the dictionary, before parsing and in one pass, so that match
// finders with small windows still reach them. Content-defined positions (where a rolling hash
// of the last 64 bytes has its top bits clear, one in 128) are kept in a table of buckets;
// a later position with the same hash is checked byte for byte and the repeat grown both ways.
// Runs of a byte or of a short period (up to 8 bytes) are found by looking at every 64th byte
// whether the 64 before it repeat themselves; such a run becomes a repeat at its period.
// Work per byte: one hash step, plus a table probe at the sampled positions and a short
// comparison at every 64th.
class LongRangeMatcher {
public:
    explicit LongRangeMatcher(std::size_t maxDistance);

    // Scans data[from, to), the input right after the last scan (data[0] being input byte
    // `origin`); earlier input from data[oldest] on may be referred to. Appends the repeats of at
    // least minLength bytes, each lying in [from, to), in order, none overlapping.
    void scan(const std::uint8_t* data, std::size_t oldest, std::size_t from, std::size_t to, std::uint64_t origin,
              std::vector<LongMatch>& out);

    static constexpr std::size_t minLength = 64;

private:
    // Grows m forwards up to `to`.
    static void growToEnd(const std::uint8_t* data, std::size_t to, LongMatch& m);
    // Where the 64 bytes before p (none before `covered`) repeat at a period of 8 bytes or less:
    // appends the run, grown back to `covered` and forwards to `to`, as a repeat at its period if
    // it is long enough, and returns the new end of what is covered.
    static std::size_t takeRun(const std::uint8_t* data, std::size_t covered, std::size_t p, std::size_t to,
                               std::vector<LongMatch>& out);

    struct Entry {
        std::uint64_t offset;  // input offset + 1 of the last byte hashed, 0 = empty
        std::uint32_t check;
    };

    std::size_t maxDistance_;
    std::uint64_t hash_ = 0;
    std::vector<Entry> table_;
};

}  // namespace piar
