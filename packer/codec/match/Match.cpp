#include "packer/codec/match/Match.h"

#include <algorithm>

namespace piar {

namespace {

// The shortest part of a long repeat kept in a piece.
constexpr std::size_t minLongPiece = 16;

}  // namespace

void cutLongMatches(std::span<const LongMatch> found, std::size_t from, std::size_t to, std::size_t size,
                    std::vector<LongMatch>& pieces, std::vector<std::size_t>& first)
{
    const std::size_t count = (to - from + size - 1) / size;
    pieces.clear();
    first.assign(count + 1, 0);
    auto next = found.begin();
    for (std::size_t k = 0; k < count; ++k) {
        first[k] = pieces.size();
        const std::size_t begin = from + k * size, end = std::min(begin + size, to);
        for (; next != found.end() && next->pos < end; ++next) {
            const std::size_t a = std::max(next->pos, begin), b = std::min(next->pos + next->length, end);
            if (b - a >= minLongPiece)
                pieces.push_back({a, b - a, next->distance});
            if (next->pos + next->length > end)
                break;
        }
    }
    first[count] = pieces.size();
}

}  // namespace piar
