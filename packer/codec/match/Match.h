#pragma once

#include <cstddef>
#include <cstdint>

namespace piar {

// An earlier occurrence of the bytes at a position: how many bytes agree, and how far back.
struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// A match found before parsing (a long repeat far back), in the positions of the input buffer.
struct LongMatch {
    std::size_t pos;
    std::size_t length;
    std::uint32_t distance;
};

}  // namespace piar
