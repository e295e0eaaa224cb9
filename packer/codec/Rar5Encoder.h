#pragma once

#include "packer/codec/BitWriter.h"
#include "packer/codec/MatchFinder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace piar {

// How hard the encoder works; one set per -m level.
struct EncoderSettings {
    std::size_t dictionary = 4u << 20;  // power of two, 128 KiB .. 64 MiB
    int hashBits = 18;
    unsigned chainBytes = 4;   // prefix length the hash chains are keyed on (4..6)
    unsigned depth = 16;       // chain entries tried per position
    unsigned niceLength = 64;  // a match this long is taken without looking further
    unsigned lazyBelow = 32;   // look one position ahead only when the match is shorter; 0 = never
    unsigned insertLimit = 0;  // inside longer matches only the first positions are indexed; 0 = all

    static EncoderSettings forLevel(int level);
};

// Compresses one file's data into RAR 5.0 compressed blocks (not solid, no filters). Memory is
// bounded by the dictionary and one block of symbols.
class Rar5Encoder {
public:
    using Source = MatchFinder::Source;
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

    Rar5Encoder(const EncoderSettings& settings, Sink sink);

    // Reads the source to its end and writes every block; returns the number of input bytes.
    std::uint64_t compress(const Source& source);

private:
    struct Token {
        std::uint32_t distance;  // new match: distance; repeat: index; literal: unused
        std::uint16_t length;
        std::uint16_t symbol;  // main-table symbol
    };

    struct Choice {
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
        int repIndex = -1;  // >= 0: one of the four last distances
        int value = 0;      // rough bits saved against literals
    };

    // One parsing step from pos: the best choice here, or a literal and the next position's
    // when that is better; returns the position after what it emitted.
    std::size_t lazyStep(std::size_t pos, std::size_t& indexedUpTo);
    void indexRange(std::size_t from, std::size_t matchStart, std::size_t end);
    std::uint32_t maxLengthAt(std::size_t pos) const;

    Choice bestAt(std::size_t pos, std::uint32_t maxLength);
    int literalsPrice(const std::uint8_t* p, std::uint32_t length) const;
    int matchPrice(std::uint32_t length, std::uint32_t distance) const;
    int repeatPrice(int index, std::uint32_t length, std::uint32_t lastLength) const;
    void updatePrices(const std::vector<std::uint8_t>& mainLen, const std::vector<std::uint8_t>& distLen,
                      const std::vector<std::uint8_t>& lowLen, const std::vector<std::uint8_t>& repLen);
    void emitLiteral(std::uint8_t byte);
    void emitChoice(const Choice& c);
    void flushBlock(bool last);
    // Appends one block of the symbols [begin, end) to out; returns its length in bits.
    std::uint64_t encodeBlock(std::size_t begin, std::size_t end, bool last, std::vector<std::uint8_t>& out);
    void writeTables(BitWriter& out, const std::vector<std::uint8_t>& lengths);

    EncoderSettings settings_;
    Sink sink_;
    MatchFinder finder_;
    std::uint32_t reps_[4] = {0, 0, 0, 0};
    std::uint32_t lastLength_ = 0;
    std::vector<Token> tokens_;
    std::vector<std::uint32_t> mainFreq_, distFreq_, lowFreq_, repLenFreq_;
    BitWriter bits_;
    std::vector<std::uint8_t> blockBytes_;
    // Bits per symbol as coded in the previous block: the encoder's estimate of what choices cost.
    std::vector<std::uint8_t> mainPrice_, distPrice_, lowPrice_, repLenPrice_;
};

}  // namespace piar
