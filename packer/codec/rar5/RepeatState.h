#pragma once

#include <cstdint>

namespace piar {

// The four most recent distances and the last length, as the RAR 5.0 decoder keeps them. The
// encoder codes a match as a repeat whenever its distance is among them, so the list always
// holds the most recently used distinct distances, newest first. A parser that starts a
// stretch with an empty list (0 = unknown) therefore knows a prefix of the true list: every
// distance it knows stands at the same index in the encoder's.
struct RepeatState {
    std::uint32_t dist[4] = {0, 0, 0, 0};
    std::uint32_t lastLength = 0;

    int find(std::uint32_t distance) const
    {
        for (int i = 0; i < 4; ++i)
            if (dist[i] == distance)
                return i;
        return -1;
    }

    // Records a match of `length` at `distance` found at `index` (-1: not in the list).
    void use(int index, std::uint32_t distance, std::uint32_t length)
    {
        for (int i = index < 0 ? 3 : index; i > 0; --i)
            dist[i] = dist[i - 1];
        dist[0] = distance;
        lastLength = length;
    }
};

}  // namespace piar
