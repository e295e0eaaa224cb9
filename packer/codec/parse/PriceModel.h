#pragma once

#include "packer/codec/rar5/Rar5Coding.h"

#include <array>
#include <cstdint>
#include <vector>

namespace piar {

// What a parser believes its choices cost, in bits: the code lengths a block of the symbols it
// chose recently would get. Starts from fixed guesses; every `refreshEvery` symbols counted,
// the counts so far become the new prices (so a stretch's parse depends on that stretch only).
class PriceModel {
public:
    PriceModel();

    int literal(std::uint8_t byte) const { return main_[byte]; }
    int lastRepeat() const { return main_[rar5::symLastRepeat]; }
    int repeat(int index, std::uint32_t length) const
    {
        return main_[rar5::symRepeat0 + index] + repeatLength_[length - 2];
    }
    // Price of the distance part of a new match.
    int distance(std::uint32_t distance) const
    {
        const rar5::CodeSlot ds = rar5::distanceSlot(distance);
        if (ds.bits >= 4)
            return dist_[ds.slot] + static_cast<int>(ds.bits) - 4 + low_[ds.extra & 15];
        return dist_[ds.slot] + static_cast<int>(ds.bits);
    }
    // Price of the length part of a new match (length with the distance's bonus).
    int matchLength(std::uint32_t length, std::uint32_t distance) const
    {
        return matchLength_[length - rar5::lengthBonus(distance) - 2];
    }
    int match(std::uint32_t length, std::uint32_t distance) const
    {
        return matchLength(length, distance) + this->distance(distance);
    }
    // The price of a match at `index` of the repeat list (-1: new) with the list's last length.
    int choice(int index, std::uint32_t length, std::uint32_t distance, std::uint32_t lastLength) const
    {
        if (index == 0 && length == lastLength)
            return lastRepeat();
        return index >= 0 ? repeat(index, length) : match(length, distance);
    }

    void countLiterals(const std::uint8_t* p, std::size_t n);
    void countChoice(int index, std::uint32_t length, std::uint32_t distance, std::uint32_t lastLength);

private:
    void counted(std::uint32_t symbols);
    // The length parts above for every coded length value, so the parsers' inner loops only look up.
    void tabulateLengths();

    std::array<int, rar5::mainSymbols> main_;
    std::array<int, rar5::distSymbols> dist_;
    std::array<int, rar5::lowDistSymbols> low_;
    std::array<int, rar5::repLenSymbols> repLen_;
    std::array<int, rar5::maxMatch - 1> repeatLength_, matchLength_;
    std::vector<std::uint32_t> mainFreq_, distFreq_, lowFreq_, repLenFreq_;
    std::uint32_t sinceRefresh_ = 0;
};

}  // namespace piar
