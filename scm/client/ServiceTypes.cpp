#include "scm/client/ServiceTypes.h"

namespace vyn {

bool isPending(std::uint32_t state)
{
    return state == ServiceStartPending || state == ServiceStopPending || state == ServiceContinuePending ||
           state == ServicePausePending;
}

std::string serviceStateName(std::uint32_t state)
{
    switch (state) {
    case ServiceStopped:
        return "STOPPED";
    case ServiceStartPending:
        return "START_PENDING";
    case ServiceStopPending:
        return "STOP_PENDING";
    case ServiceRunning:
        return "RUNNING";
    case ServiceContinuePending:
        return "CONTINUE_PENDING";
    case ServicePausePending:
        return "PAUSE_PENDING";
    case ServicePaused:
        return "PAUSED";
    default:
        return std::to_string(state);
    }
}

}  // namespace vyn
