#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The long repeats of `found` (in order, none overlapping) inside each of the pieces
// [from + k * size, ...) up to `to`, cut at the pieces' borders: pieces[first[k]] to
// pieces[first[k + 1]] for piece k. A repeat's part in a piece is kept only when it is worth a
// match of its own there.
void cutLongMatches(std::span<const LongMatch> found, std::size_t from, std::size_t to, std::size_t size,
                    std::vector<LongMatch>& pieces, std::vector<std::size_t>& first);

}  // namespace piar
