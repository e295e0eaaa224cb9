#include "scm/RequestPacer.h"

#include "scm/Bounds.h"

#include <algorithm>

namespace vyn {

namespace {

constexpr RequestPacer::Clock::duration SlotLength =
    std::chrono::duration_cast<RequestPacer::Clock::duration>(std::chrono::seconds(1)) / RequestsPerSecond;
// How far a user's slots may run ahead of the clock before its requests wait: the burst.
constexpr RequestPacer::Clock::duration BurstAhead = SlotLength * (RequestBurst - 1);

}  // namespace

RequestPacer::Clock::duration RequestPacer::reserve(uid_t user, Clock::time_point now)
{
    Clock::time_point& next = nextSlot_.try_emplace(user, now).first->second;
    const Clock::time_point slot = std::max(next, now);
    next = slot + SlotLength;
    return std::max(Clock::duration::zero(), slot - BurstAhead - now);
}

void RequestPacer::forgetIdle(Clock::time_point now)
{
    std::erase_if(nextSlot_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace vyn
