#pragma once
#include <chrono>
#include <map>
#include <sys/types.h>

namespace vyn {

// The pace at which the daemon handles the requests of a user who does not administer: a burst
// of RequestBurst, then RequestsPerSecond a second (scm/Bounds.h), over all of that user's
// connections together. Each request takes its user's next free slot, so the connections of one
// user take their turns, and a connection waiting for its slot has it when its wait is over.
class RequestPacer {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the user's next slot for one request; how long from now until it comes (zero: now).
    Clock::duration reserve(uid_t user, Clock::time_point now = Clock::now());
    // Forgets the users whose slots have all come: they start anew, as they would anyway.
    void forgetIdle(Clock::time_point now = Clock::now());

private:
    // Per user, the time that would be the slot of its next request if no burst were allowed.
    std::map<uid_t, Clock::time_point> nextSlot_;
};

}  // namespace vyn
