#include "packer/codec/CodecSettings.h"

#include <algorithm>
#include <iterator>

namespace piar {

namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
// Strong levels: no input is cut into stretches smaller than this (the last may be), and a
// stretch is a multiple of the unit.
constexpr std::size_t minStretch = 1 * MiB, stretchUnit = 64 * KiB;

// The levels side by side. Every level parses stretches on their own on up to `workers` threads,
// each stretch with the bytes before it (the prime) indexed first, and reads a round of several
// stretches at a time, so that a slow stretch does not keep the other workers idle. Fast levels:
// hash chains (window 2^log bytes, steps per search, nice length, lazy below, skip shift,
// positions of a match registered) under a greedy or lazy parse. Strong levels: a binary-tree
// finder over the prime and the stretch (head bits, steps, steps in the prime, nice length, good
// length and steps after it, skip shift), a far finder beyond the prime up to the dictionary's
// reach (sample step, looked up where the tree's longest match is shorter than this; none if
// empty) under an optimal parse (nice length, positions priced ahead, skip shift).
// clang-format off
const CodecSettings levels[] = {
//  dictionary long  workers optimal stretch   prime      round  hash chains                tree                        far      optimal parse
    {16 * MiB, true, 8,      false,  1 * MiB,  64 * KiB,  8,     {16,  4,  32,  0, 5,  8}, {},                         {},      {}},             // -m1 greedy
    {16 * MiB, true, 8,      false,  1 * MiB,  128 * KiB, 8,     {17, 12,  64, 16, 6, 16}, {},                         {},      {}},             // -m2 lazy
    {16 * MiB, true, 8,      false,  1 * MiB,  128 * KiB, 8,     {17, 32, 128, 64, 7, 32}, {},                         {},      {}},             // -m3 lazy
    {32 * MiB, true, 2,      true,   8 * MiB,  1 * MiB,   6,     {},                       {21, 16,  8, 32, 16, 4, 8}, {},      {32, 1024, 8}},  // -m4 optimal
    {64 * MiB, true, 2,      true,   16 * MiB, 1 * MiB,   6,     {},                       {21, 32, 12, 64, 24, 8, 8}, {16, 32}, {64, 2048, 8}},  // -m5 optimal
};
// clang-format on

}  // namespace

CodecSettings CodecSettings::forLevel(int level)
{
    const int last = static_cast<int>(std::size(levels));
    return levels[(level < 1 ? 1 : level > last ? last : level) - 1];
}

CodecSettings CodecSettings::forInput(int level, std::uint64_t size, std::size_t dictionary)
{
    CodecSettings s = forLevel(level);
    s.dictionary = dictionary;
    if (s.optimal) {
        // As many rounds as the largest stretch needs, every stretch of the same size.
        const std::uint64_t rounds = std::max<std::uint64_t>(1, (size + s.round() - 1) / s.round());
        const std::uint64_t even = (size + rounds * s.stretches - 1) / (rounds * s.stretches);
        const std::uint64_t rounded = (even + stretchUnit - 1) / stretchUnit * stretchUnit;
        s.stretch = static_cast<std::size_t>(std::clamp<std::uint64_t>(rounded, minStretch, s.stretch));
    }
    return s;
}

}  // namespace piar
