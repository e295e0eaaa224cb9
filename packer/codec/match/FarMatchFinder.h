#pragma once

#include "packer/base/LargeArray.h"
#include "packer/codec/match/Match.h"
#include "packer/codec/match/TreeMatchFinder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace piar {

struct FarSettings {
    unsigned step;   // one position in `step` of the far region is indexed; 0: no far finder
    unsigned below;  // a position is looked up only where the tree's longest match is shorter
};

// Match finder for the part of the dictionary beyond a tree finder's region, one per thread: a
// table of buckets (twice as many entries as positions indexed) holding the newest positions of
// each hash of 16 bytes, taken every `step` bytes of the far region. A position of the stretch is
// looked up where the tree found nothing long, and a candidate is checked byte for byte and grown
// both ways, so a repeat of at least step + 15 bytes is found whatever the sampling, unless newer
// positions pushed its key out of its bucket. Work per stretch: one table insert per `step` bytes
// of the far region; per position looked up, one bucket and the bytes of its candidates whose
// check agrees. What it reports depends on the far region's and the stretch's bytes only.
class FarMatchFinder {
public:
    // A finder for far regions of at most `region` bytes (of a larger region, the newest 2^24 - 1
    // sampled positions are indexed).
    FarMatchFinder(const FarSettings& settings, std::size_t region);

    // Indexes the far region data[from, to), forgetting what was indexed before; a repeat found
    // there may be grown back before `from`, down to data[oldest].
    void index(const std::uint8_t* data, std::size_t oldest, std::size_t from, std::size_t to);

    // The far repeats of the tree's chunk `tree` (which follows the far region), none reaching
    // back more than maxDistance or past data + end, each at least as long as a key, starting
    // inside the chunk; each starts and ends after the one before (they may overlap). Positions
    // inside the long repeats [longBegin, longEnd) are not looked up.
    void search(const ChunkMatches& tree, const LongMatch* longBegin, const LongMatch* longEnd, std::size_t end,
                std::uint32_t maxDistance, std::vector<LongMatch>& out);

    static constexpr unsigned key = 16;

private:
    // Low bits: the sampled position's number in the region + 1 (0 = empty); high bits: a check
    // of its key, so that most candidates of other keys are passed over without reading them.
    using Entry = std::uint32_t;
    static constexpr unsigned ways = 4, sampleBits = 24;

    // The longest repeat at pos among its bucket's candidates but those `known` bytes back, grown
    // back to `floor` at most; length 0 if none.
    LongMatch lookUp(std::size_t pos, std::size_t floor, std::size_t end, std::uint32_t maxDistance,
                     std::uint32_t known) const;
    // The bucket of a key (keyAt's mix of the bytes).
    Entry* bucket(std::uint64_t key) const;

    FarSettings settings_;
    unsigned maxBucketBits_;
    unsigned bucketBits_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t oldest_ = 0;
    std::size_t from_ = 0;
    std::size_t misses_ = 0;           // look-ups since the last repeat found
    std::vector<std::size_t> wanted_;  // the positions of a chunk to look up
    LargeArray<Entry> table_;
};

}  // namespace piar
