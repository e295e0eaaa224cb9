#include "packer/codec/parse/PriceModel.h"

#include "packer/codec/rar5/Huffman.h"

#include <algorithm>

namespace piar {

namespace {

constexpr std::uint32_t refreshEvery = 1u << 14;

// Symbols not seen lately are priced as rare ones.
template <std::size_t N>
void pricesFrom(const std::vector<std::uint32_t>& freq, std::array<int, N>& price, int unused)
{
    const auto lengths = buildCodeLengths(freq, rar5::maxCodeLength);
    for (std::size_t i = 0; i < N; ++i)
        price[i] = freq[i] ? lengths[i] : unused;
}

}  // namespace

PriceModel::PriceModel()
    : mainFreq_(rar5::mainSymbols),
      distFreq_(rar5::distSymbols),
      lowFreq_(rar5::lowDistSymbols),
      repLenFreq_(rar5::repLenSymbols)
{
    main_.fill(9);
    std::fill(main_.begin(), main_.begin() + 256, 8);
    dist_.fill(6);
    low_.fill(4);
    repLen_.fill(5);
    tabulateLengths();
}

void PriceModel::tabulateLengths()
{
    for (std::uint32_t v = 0; v < repeatLength_.size(); ++v) {
        const rar5::CodeSlot ls = rar5::lengthSlot(v);
        repeatLength_[v] = repLen_[ls.slot] + static_cast<int>(ls.bits);
        matchLength_[v] = main_[rar5::symMatch0 + ls.slot] + static_cast<int>(ls.bits);
    }
}

void PriceModel::countLiterals(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        ++mainFreq_[p[i]];
    counted(static_cast<std::uint32_t>(n));
}

void PriceModel::countChoice(int index, std::uint32_t length, std::uint32_t distance, std::uint32_t lastLength)
{
    if (index == 0 && length == lastLength) {
        ++mainFreq_[rar5::symLastRepeat];
    } else if (index >= 0) {
        ++mainFreq_[rar5::symRepeat0 + index];
        ++repLenFreq_[rar5::lengthSlot(length - 2).slot];
    } else {
        ++mainFreq_[rar5::symMatch0 + rar5::lengthSlot(length - rar5::lengthBonus(distance) - 2).slot];
        const rar5::CodeSlot ds = rar5::distanceSlot(distance);
        ++distFreq_[ds.slot];
        if (ds.bits >= 4)
            ++lowFreq_[ds.extra & 15];
    }
    counted(1);
}

void PriceModel::counted(std::uint32_t symbols)
{
    sinceRefresh_ += symbols;
    if (sinceRefresh_ < refreshEvery)
        return;
    sinceRefresh_ = 0;
    pricesFrom(mainFreq_, main_, 13);
    pricesFrom(distFreq_, dist_, 9);
    pricesFrom(lowFreq_, low_, 6);
    pricesFrom(repLenFreq_, repLen_, 8);
    tabulateLengths();
    // Halving keeps the prices following the data without forgetting it at once.
    for (auto* f : {&mainFreq_, &distFreq_, &lowFreq_, &repLenFreq_})
        for (auto& v : *f)
            v >>= 1;
}

}  // namespace piar
