#pragma once

#include "packer/codec/match/HashChainFinder.h"
#include "packer/codec/parse/Stretch.h"

namespace piar {

class SequenceWriter;

struct FastParserSettings {
    unsigned windowLog;    // hash-chain window: 2^windowLog bytes
    unsigned depth;        // chain steps per search
    unsigned niceLength;   // a match this long ends the search
    unsigned lazyBelow;    // a match shorter than this is checked against the next position's; 0 = greedy
    unsigned skipShift;    // after 2^skipShift bytes without a match, searches skip a position more
    unsigned insertLimit;  // positions of a match registered in the chains
};

// Greedy or lazy parse over hash chains, each choice priced by the parser's own code lengths.
// Repeat distances are tried first at every position; stretches without matches are crossed in
// growing steps, and a match found after a skip is grown backwards over what was skipped.
class FastParser : public StretchParser {
public:
    explicit FastParser(const FastParserSettings& settings);
    void parse(const Stretch& stretch, SequenceSink& out) override;

private:
    struct Choice {
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
        int value = 0;  // bits saved against literals
    };

    Choice bestAt(const Stretch& s, SequenceWriter& w, std::size_t pos, std::uint32_t maxLength);
    void parseSegment(const Stretch& s, SequenceWriter& w, std::size_t end);

    FastParserSettings settings_;
    HashChainFinder finder_;
};

}  // namespace piar
