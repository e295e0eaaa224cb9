#pragma once

// Numbers of the RAR 5.0 compressed-data coding.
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
inline constexpr unsigned maxCodedLength = 0x1001;  // longest length the length slots express

}  // namespace piar::rar5
