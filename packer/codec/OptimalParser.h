#pragma once

#include "packer/codec/BinaryTreeFinder.h"
#include "packer/codec/Parser.h"
#include "packer/codec/RepeatState.h"

#include <vector>

namespace piar {

class SequenceWriter;

struct OptimalParserSettings {
    std::size_t window;   // bytes of the tree: the prime plus the stretch
    unsigned hashBits;    // tree heads: 2^hashBits
    unsigned depth;       // tree steps per search
    unsigned primeDepth;  // tree steps per position of the prime
    unsigned niceLength;  // a match this long is taken at once
    unsigned span;        // positions priced ahead before a choice is final
    unsigned skipShift;   // after 2^skipShift bytes without a match, searches skip a position more
};

// Forward optimal parse: from a start position, the cheapest way to reach each position of the
// next `span` bytes is found by pricing every literal, every length of every candidate match
// and every length of each of the four repeat distances, with the repeat list each path would
// leave behind; the cheapest path to the end of the span is taken. Prices are the parser's own
// code lengths (PriceModel), including the length bonus of far distances.
class OptimalParser : public Parser {
public:
    explicit OptimalParser(const OptimalParserSettings& settings);
    void parse(const Stretch& stretch, std::vector<Sequence>& out) override;

private:
    struct Node {
        int price;
        std::uint32_t length;    // of the step that reaches this node: 1 = literal
        std::uint32_t distance;  // of that step when it is a match
        RepeatState reps;        // after that step
    };

    void parseSegment(const Stretch& s, SequenceWriter& w, std::size_t end);
    // Registers positions [from, to) without searching.
    void skipTo(std::size_t from, std::size_t to);
    // Registers the positions of [from, to) the parse would have searched, as the stretch's prime.
    void prime(std::size_t from, std::size_t to);

    OptimalParserSettings settings_;
    BinaryTreeFinder finder_;
    std::vector<Node> nodes_;
    std::vector<Match> matches_;
    std::vector<std::uint32_t> path_;
};

}  // namespace piar
