#pragma once

#include <cstdint>

namespace piar {

// An earlier occurrence of the bytes at a position: how many bytes agree, and how far back.
struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

}  // namespace piar
