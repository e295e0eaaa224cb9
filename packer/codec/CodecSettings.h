#pragma once

#include "packer/codec/match/FarMatchFinder.h"
#include "packer/codec/match/TreeMatchFinder.h"
#include "packer/codec/parse/FastParser.h"
#include "packer/codec/parse/OptimalParser.h"

#include <cstddef>
#include <cstdint>

namespace piar {

// How hard the codec works at one -m level, and how the input is cut for threads. Everything
// here depends on the level and the input's size only, so the output never depends on the number
// of threads. The levels stand side by side in CodecSettings.cpp.
struct CodecSettings {
    std::size_t dictionary;  // power of two; matches reach back dictionary - 1 bytes at most
    bool longRange;          // look for long repeats across the whole dictionary before parsing
    unsigned workers;        // threads at most; more would only take memory
    bool optimal;            // tree finder and optimal parse, else hash chains and a greedy or lazy parse
    std::size_t stretch;     // bytes parsed on their own (strong levels: the most)
    std::size_t prime;       // bytes before a stretch its match finder indexes first
    unsigned stretches;      // stretches read at a time (a round), handed to the workers as they are free
    FastParserSettings fast;
    TreeSettings tree;
    FarSettings far;
    OptimalParserSettings strong;

    // Bytes read at a time.
    std::size_t round() const { return stretches * stretch; }

    // Levels 1..5.
    static CodecSettings forLevel(int level);
    // The level's settings for an input of `size` bytes and the given dictionary (at most the
    // level's). The strong levels cut the input into as few full rounds as their largest stretch
    // allows, every stretch of the same size (at least 1 MiB), so that no round ends with a
    // short stretch while a long one still keeps a worker busy.
    static CodecSettings forInput(int level, std::uint64_t size, std::size_t dictionary);
};

}  // namespace piar
