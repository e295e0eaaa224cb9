#pragma once

#include <cstdint>

// Numbers of the RAR 5.0 compressed-data coding and the slot layout of its lengths and distances.
namespace piar::rar5 {

// Alphabets of the compressed-data coding.
inline constexpr int mainSymbols = 306;  // 256 literals, filter, last-repeat, 4 repeat distances, 44 lengths
inline constexpr int distSymbols = 64;
inline constexpr int lowDistSymbols = 16;
inline constexpr int repLenSymbols = 44;
inline constexpr int levelSymbols = 20;
inline constexpr int maxCodeLength = 15;
inline constexpr int symLastRepeat = 257;
inline constexpr int symRepeat0 = 258;
inline constexpr int symMatch0 = 262;
inline constexpr std::uint32_t maxMatch = 0x1001;  // longest length the length slots express

// A length or distance as slot symbol plus extra bits.
struct CodeSlot {
    unsigned slot;
    unsigned bits;
    std::uint32_t extra;
};

inline unsigned log2Floor(std::uint32_t v) { return 31u - static_cast<unsigned>(__builtin_clz(v)); }

// Slot of a coded length value (length - 2, less the bonus for new matches).
inline CodeSlot lengthSlot(std::uint32_t v)
{
    if (v < 8)
        return {v, 0, 0};
    const unsigned bits = log2Floor(v) - 2;
    const unsigned slot = 4 * (bits + 1) + ((v >> bits) & 3);
    return {slot, bits, v - ((4u | (slot & 3)) << bits)};
}

inline CodeSlot distanceSlot(std::uint32_t distance)
{
    const std::uint32_t d = distance - 1;
    if (d < 4)
        return {d, 0, 0};
    const unsigned bits = log2Floor(d) - 1;
    const unsigned slot = 2 * (bits + 1) + ((d >> bits) & 1);
    return {slot, bits, d - ((2u | (slot & 1)) << bits)};
}

// The decoder adds this to a new match's coded length for far distances.
inline std::uint32_t lengthBonus(std::uint32_t distance)
{
    return (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000);
}

// Shortest new match the coding can express at a distance.
inline std::uint32_t minMatchAt(std::uint32_t distance) { return 2 + lengthBonus(distance); }

}  // namespace piar::rar5
