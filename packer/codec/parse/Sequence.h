#pragma once

#include <cstddef>
#include <cstdint>

namespace piar {

// What a parser makes of a stretch: literals copied from the input, then one match. The last
// sequence of a stretch may have length 0 (literals only). A match whose distance is one of the
// four most recent ones is coded as a repeat by the block encoder.
struct Sequence {
    std::uint32_t literals;
    std::uint32_t length;
    std::uint32_t distance;
};

}  // namespace piar
