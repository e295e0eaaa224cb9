#include "packer/codec/CodecSettings.h"

#include <iterator>

namespace piar {

namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;

// The levels side by side. Fast levels: hash chains (window 2^log bytes, steps per search, nice
// length, lazy below, skip shift, positions of a match registered) under a greedy or lazy parse
// of stretches on their own (stretch, prime). Strong levels: a tree finder over a window of the
// whole input (window, head bits, steps, nice length, good length and steps after it, skip
// shift) under one optimal parse (nice length, positions priced ahead, skip shift), in chunks.
// clang-format off
const CodecSettings levels[] = {
//  dictionary round     long  workers optimal stretch/chunk prime      hash chains                tree                              optimal parse
    {16 * MiB, 8 * MiB,  true, 8,      false,  1 * MiB,      64 * KiB,  {16,  4,  32,  0, 5,  8}, {},                               {}},             // -m1 greedy
    {16 * MiB, 8 * MiB,  true, 8,      false,  1 * MiB,      128 * KiB, {17, 12,  64, 16, 6, 16}, {},                               {}},             // -m2 lazy
    {16 * MiB, 8 * MiB,  true, 8,      false,  1 * MiB,      128 * KiB, {17, 32, 128, 64, 7, 32}, {},                               {}},             // -m3 lazy
    {32 * MiB, 8 * MiB,  true, 2,      true,   512 * KiB,    0,         {},                       {16 * MiB, 21, 16, 32, 16, 4, 8}, {32, 1024, 8}},  // -m4 optimal
    {64 * MiB, 8 * MiB,  true, 2,      true,   512 * KiB,    0,         {},                       {32 * MiB, 22, 32, 64, 24, 8, 8}, {64, 2048, 8}},  // -m5 optimal
};
// clang-format on

}  // namespace

CodecSettings CodecSettings::forLevel(int level)
{
    const int last = static_cast<int>(std::size(levels));
    return levels[(level < 1 ? 1 : level > last ? last : level) - 1];
}

}  // namespace piar
