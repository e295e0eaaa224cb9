#pragma once

#include "packer/codec/FastParser.h"
#include "packer/codec/OptimalParser.h"

#include <cstddef>

namespace piar {

// How hard the codec works at one -m level, and how the input is cut for threads. Everything
// here is fixed per level, so the output of a level never depends on the number of threads.
struct CodecSettings {
    std::size_t dictionary;  // power of two; matches reach back dictionary - 1 bytes at most
    std::size_t stretch;     // bytes parsed independently of each other (one job of a thread)
    std::size_t prime;       // bytes before a stretch its match finder indexes first
    std::size_t round;       // bytes read at a time, a multiple of stretch
    bool longRange;          // look for long repeats across the whole dictionary before parsing
    unsigned maxWorkers;     // more threads than this would only take memory
    bool optimal;            // optimal parse over binary trees, else the fast parse over hash chains
    FastParserSettings fast;
    OptimalParserSettings strong;

    // Levels 1..5.
    static CodecSettings forLevel(int level);
};

}  // namespace piar
