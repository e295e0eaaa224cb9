#pragma once

#include "packer/codec/entropy/BitWriter.h"
#include "packer/codec/parse/Sequence.h"
#include "packer/codec/rar5/RepeatState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace piar {

// Turns sequences into RAR 5.0 compressed blocks, each with its own Huffman tables. It keeps the
// decoder's repeat list: a match whose distance is in it is coded as a repeat (or as the
// last-repeat symbol when the length is also the last one), so parsers may hand over plain
// (length, distance) pairs. Every new match must be at least rar5::minMatchAt(distance) long.
class BlockEncoder {
public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

    explicit BlockEncoder(Sink sink);

    // Codes the next sequences of the input, whose literals are read from `data` onwards;
    // returns the number of input bytes they cover.
    std::size_t encode(const std::uint8_t* data, const std::vector<Sequence>& sequences);
    // Writes the rest, ending the data; call once after the last encode().
    void finish();

private:
    struct Token {
        std::uint32_t distance;  // new match: distance; otherwise unused
        std::uint16_t length;
        std::uint16_t symbol;  // main-table symbol
    };

    void push(const Token& t);
    void match(std::uint32_t length, std::uint32_t distance);
    void flushBlock(std::size_t begin, std::size_t end, bool last);
    void writeTables(BitWriter& out, const std::vector<std::uint8_t>& lengths);

    Sink sink_;
    RepeatState reps_;
    std::vector<Token> tokens_;
    std::vector<std::uint32_t> mainFreq_, distFreq_, lowFreq_, repLenFreq_;
    BitWriter bits_;
    std::vector<std::uint8_t> blockBytes_;
};

}  // namespace piar
