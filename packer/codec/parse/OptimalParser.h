#pragma once

#include "packer/codec/match/FarMatchFinder.h"
#include "packer/codec/match/Match.h"
#include "packer/codec/match/TreeMatchFinder.h"
#include "packer/codec/parse/Sequence.h"
#include "packer/codec/parse/Stretch.h"
#include "packer/codec/parse/internal/SequenceWriter.h"
#include "packer/codec/rar5/RepeatState.h"

#include <memory>
#include <vector>

namespace piar {

struct OptimalParserSettings {
    unsigned niceLength;  // a match this long is taken at once
    unsigned span;        // positions priced ahead before a choice is final
    unsigned skipShift;   // after 2^skipShift bytes without a match, searches skip a position more
};

// Forward optimal parse of a stretch over the matches of its own tree finder, which searches the
// stretch a chunk at a time just before the parse of the chunk (so the chunk's matches are still
// in the cache). From a start position, the cheapest way to reach each position of the next
// `span` bytes is found by pricing every literal,
// every length of every candidate match and every length of each of the four repeat distances,
// with the repeat list each path would leave behind, and also a match or repeat followed by one
// literal and the rest at the same distance; the cheapest path to the end of the span is taken.
// Prices are the parser's own code lengths (PriceModel), including the length bonus of far
// distances. The repeat list and prices carry on from chunk to chunk, as in the decoder; a
// stretch starts with an empty list and fresh prices, so it depends on its own bytes only.
// Candidates are the tree's matches of each position, the nearest earlier 2- and 3-byte strings,
// which only near distances can use, and, with a far finder, the repeats it found beyond the
// tree's region (from the dictionary's farthest reach up to the prime), at every position they
// cover.
class OptimalParser : public StretchParser {
public:
    // A parser of stretches whose prime and stretch together hold at most `region` bytes, with a
    // far finder (unless far.step is 0) over the rest of a dictionary of `dictionary` bytes.
    OptimalParser(const TreeSettings& tree, const FarSettings& far, const OptimalParserSettings& settings,
                  std::size_t region, std::size_t dictionary);
    void parse(const Stretch& stretch, SequenceSink& out) override;

private:
    struct Node {
        int price;
        std::uint32_t length;    // of the step that reaches this node: 1 = literal
        std::uint32_t distance;  // of that step when it is a match
        std::uint32_t first;     // > 0: the step is a match of this length at `distance`, a
                                 // literal, then the match of `length` at the same distance
        RepeatState reps;        // after that step

        std::size_t span() const { return first > 0 ? first + 1 + length : length; }
    };

    // Parses [from, end), a part of the chunk the finder searched last; the bytes from the writer's
    // anchor up to `from` are literals yet to be written.
    void parseSegment(const Stretch& s, SequenceWriter& w, std::size_t from, std::size_t end);
    // The candidates at pos, each longer than the one before, cut to maxLength; registers pos.
    void find(const Stretch& s, std::size_t pos, std::uint32_t maxLength);
    // Registers the positions [from, to) in the near tables without searching.
    void registerNear(const Stretch& s, std::size_t from, std::size_t to);

    OptimalParserSettings settings_;
    TreeMatchFinder finder_;
    ChunkMatches found_;                        // the tree's matches of the current chunk
    std::unique_ptr<FarMatchFinder> far_;       // none at levels without one
    std::vector<LongMatch> farFound_;           // the far finder's repeats in the current chunk, in order
    std::size_t farNext_ = 0;                   // the last of them starting at the position parsed or before
    std::vector<LongMatch> pieces_;             // the stretch's long repeats cut at chunk borders
    std::vector<std::size_t> first_;            // chunk k's are pieces_[first_[k]] to pieces_[first_[k + 1]]
    std::vector<std::uint32_t> near2_, near3_;  // newest buffer position + 1 per 2- and 3-byte string
    std::vector<Node> nodes_;
    std::vector<Match> matches_;
    std::vector<std::uint32_t> path_;
};

}  // namespace piar
