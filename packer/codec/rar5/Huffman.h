#pragma once

#include <cstdint>
#include <vector>

namespace piar {

// Code lengths for the given symbol frequencies, none longer than maxLength. Unused symbols get 0.
// At least two symbols always get a code, so every code is complete, even for unused tables.
std::vector<std::uint8_t> buildCodeLengths(const std::vector<std::uint32_t>& freqs, int maxLength);

// Canonical codes for the lengths: shorter codes first, equal lengths in symbol order.
std::vector<std::uint16_t> buildCanonicalCodes(const std::vector<std::uint8_t>& lengths);

}  // namespace piar
