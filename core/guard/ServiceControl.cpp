#include "core/guard/ServiceControl.h"

#include "scm/client/ServiceManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vyn {

namespace {

// A service that settles in another state without its checkpoint going back would otherwise
// be polled for ever.
constexpr std::chrono::milliseconds WaitBound{120000};
// A service that reports no wait hint is still not asked more often than this.
constexpr std::chrono::milliseconds ShortestPoll{100};

// Polls at the pace of the service's wait hint until it reaches the target state, a query
// fails, its checkpoint goes back, or the bound is reached; status holds the last one obtained.
void waitForState(const ScHandle& service, ServiceStatusRecord& status, std::uint32_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + WaitBound;
    while (status.currentState != target) {
        const std::uint32_t checkPoint = status.checkPoint;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            break;
        std::this_thread::sleep_for(
            std::min(std::max(std::chrono::milliseconds(status.waitHint), ShortestPoll), remaining));
        if (!queryServiceStatus(service, status) || checkPoint > status.checkPoint)
            break;
    }
}

}  // namespace

bool startServiceAndWait(const std::string& machine, const std::string& service)
{
    ServiceStatusRecord status;
    status.currentState = ServiceStopped;
    if (const ScHandle manager = openSCManager(machine, ScManagerConnect))
        if (const ScHandle handle = openService(manager, service, ServiceStart | ServiceQueryStatus))
            if (startService(handle) && queryServiceStatus(handle, status))
                waitForState(handle, status, ServiceRunning);
    return status.currentState == ServiceRunning;
}

bool stopServiceAndWait(const std::string& machine, const std::string& service)
{
    ServiceStatusRecord status;
    // No state reported yet: anything but stopped.
    status.currentState = 0;
    if (const ScHandle manager = openSCManager(machine, ScManagerConnect))
        if (const ScHandle handle = openService(manager, service, ServiceStop | ServiceQueryStatus))
            if (controlService(handle, ServiceControlStop, status) && queryServiceStatus(handle, status))
                waitForState(handle, status, ServiceStopped);
    return status.currentState == ServiceStopped;
}

}  // namespace vyn
