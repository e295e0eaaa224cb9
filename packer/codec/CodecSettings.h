#pragma once

#include "packer/codec/match/TreeMatchFinder.h"
#include "packer/codec/parse/FastParser.h"
#include "packer/codec/parse/OptimalParser.h"

#include <cstddef>

namespace piar {

// How hard the codec works at one -m level, and how the input is cut for threads. Everything
// here is fixed per level, so the output of a level never depends on the number of threads.
// The levels stand side by side in CodecSettings.cpp.
struct CodecSettings {
    std::size_t dictionary;  // power of two; matches reach back dictionary - 1 bytes at most
    std::size_t round;       // bytes read at a time
    bool longRange;          // look for long repeats across the whole dictionary before parsing
    unsigned maxWorkers;     // more threads than this would only take memory
    bool optimal;            // the strong stages (tree finder, optimal parse), else the fast ones
    std::size_t stretch;     // fast: bytes parsed independently of each other; strong: a chunk
    std::size_t prime;       // fast: bytes before a stretch its match finder indexes first
    FastParserSettings fast;
    TreeSettings tree;
    OptimalParserSettings strong;

    // Levels 1..5.
    static CodecSettings forLevel(int level);
};

}  // namespace piar
