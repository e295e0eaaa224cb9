// Starting and stopping a service by name, waiting until it has got there.
#include "VynGrd.h"

#include "ServiceManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A service that settles in another state without its checkpoint going back would otherwise
// be polled for ever.
constexpr std::chrono::milliseconds WaitBound{120000};

// Polls at the pace of the service's wait hint until it reaches the target state, a query
// fails, its checkpoint goes back, or the bound is reached; status holds the last one obtained.
void waitForState(vyn::ScHandle service, vyn::ServiceStatusRecord& status, std::uint32_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + WaitBound;
    while (status.currentState != target) {
        const std::uint32_t checkPoint = status.checkPoint;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            break;
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(status.waitHint), remaining));
        if (!vyn::queryServiceStatus(service, status) || checkPoint > status.checkPoint)
            break;
    }
}

}  // namespace

bool TVynGuard::StartSrv(const std::string& machine, const std::string& service)
{
    vyn::ServiceStatusRecord status;
    status.currentState = vyn::ServiceStopped;
    if (vyn::ScHandle manager = vyn::openSCManager(machine, vyn::ScManagerConnect)) {
        if (vyn::ScHandle handle = vyn::openService(manager, service, vyn::ServiceStart | vyn::ServiceQueryStatus)) {
            if (vyn::startService(handle) && vyn::queryServiceStatus(handle, status))
                waitForState(handle, status, vyn::ServiceRunning);
            vyn::closeServiceHandle(handle);
        }
        vyn::closeServiceHandle(manager);
    }
    return status.currentState == vyn::ServiceRunning;
}

bool TVynGuard::StopSrv(const std::string& machine, const std::string& service)
{
    vyn::ServiceStatusRecord status;
    // No state reported yet: anything but stopped.
    status.currentState = 0;
    if (vyn::ScHandle manager = vyn::openSCManager(machine, vyn::ScManagerConnect)) {
        if (vyn::ScHandle handle = vyn::openService(manager, service, vyn::ServiceStop | vyn::ServiceQueryStatus)) {
            if (vyn::controlService(handle, vyn::ServiceControlStop, status) && vyn::queryServiceStatus(handle, status))
                waitForState(handle, status, vyn::ServiceStopped);
            vyn::closeServiceHandle(handle);
        }
        vyn::closeServiceHandle(manager);
    }
    return status.currentState == vyn::ServiceStopped;
}
