#pragma once

#include "packer/codec/match/Match.h"
#include "packer/codec/match/TreeMatchFinder.h"
#include "packer/codec/parse/Sequence.h"
#include "packer/codec/parse/internal/SequenceWriter.h"
#include "packer/codec/rar5/RepeatState.h"

#include <vector>

namespace piar {

struct OptimalParserSettings {
    unsigned niceLength;  // a match this long is taken at once
    unsigned span;        // positions priced ahead before a choice is final
    unsigned skipShift;   // after 2^skipShift bytes without a match, searches skip a position more
};

// A run of the input to parse, with the matches the finder found for it.
struct Chunk {
    const std::uint8_t* data;    // the input buffer
    std::size_t begin;           // the bytes to parse: [begin, end)
    std::size_t end;             // nothing at or past data + end is read
    std::uint64_t origin;        // input offset of data[0]
    const ChunkMatches* found;   // the tree's matches of [begin, end)
    const LongMatch* longBegin;  // long repeats inside [begin, end), in order
    const LongMatch* longEnd;
};

// Forward optimal parse of the whole input, chunk after chunk: from a start position, the
// cheapest way to reach each position of the next `span` bytes is found by pricing every literal,
// every length of every candidate match and every length of each of the four repeat distances,
// with the repeat list each path would leave behind, and also a match or repeat followed by one
// literal and the rest at the same distance; the cheapest path to the end of the span is taken.
// Prices are the parser's own code lengths (PriceModel), including the length bonus of far
// distances. The repeat list and prices carry on from chunk to chunk, as in the decoder.
// Candidates are the tree's matches of each position and the nearest earlier 2- and 3-byte
// strings, which only near distances can use.
class OptimalParser {
public:
    OptimalParser(const OptimalParserSettings& settings, std::uint32_t maxDistance);
    // Turns the chunk into sequences covering exactly [begin, end), continuing the last chunk.
    void parse(const Chunk& chunk, std::vector<Sequence>& out);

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

    void parseSegment(const Chunk& c, SequenceWriter& w, std::size_t end);
    // The candidates at pos, each longer than the one before, cut to maxLength; registers pos.
    void find(const Chunk& c, std::size_t pos, std::uint32_t maxLength);
    // Registers the positions [from, to) in the near tables without searching.
    void registerNear(const Chunk& c, std::size_t from, std::size_t to);

    OptimalParserSettings settings_;
    std::uint32_t maxDistance_;
    ParseState state_;
    std::vector<std::uint32_t> near2_, near3_;  // newest input offset + 1 per 2- and 3-byte string
    std::vector<Node> nodes_;
    std::vector<Match> matches_;
    std::vector<std::uint32_t> path_;
};

}  // namespace piar
