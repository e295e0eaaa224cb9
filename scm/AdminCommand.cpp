#include "scm/AdminCommand.h"

#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

namespace vyn {

namespace {

int refused(const std::string& operation)
{
    const std::uint32_t code = getLastError();
    std::cerr << operation << " FAILED " << code << ": " << systemErrorMessage(code) << std::endl;
    return 2;
}

void printStatus(const ServiceStatusRecord& status)
{
    std::cout << "STATE: " << status.currentState << " " << serviceStateName(status.currentState) << "\n"
              << "CONTROLS_ACCEPTED: " << status.controlsAccepted << "\n"
              << "EXIT_CODE: " << status.win32ExitCode << "\n"
              << "CHECKPOINT: " << status.checkPoint << "\n"
              << "WAIT_HINT: " << status.waitHint << std::endl;
}

// How often a waiting command asks for the state, and how long past a service's wait hint it
// goes on waiting for progress (a new state or checkpoint) before it prints where the service is.
constexpr std::chrono::milliseconds PendingPoll{100};
constexpr std::chrono::milliseconds PendingSlack{1000};

// Waits until the service is in the state, as start, stop, pause and continue promise, as long
// as it shows progress within its wait hint (and a second more); with no state, only while it is
// between two states. False when the state could not be asked for; status holds the last one
// read.
bool waitForState(const ScHandle& service, ServiceStatusRecord& status, std::optional<std::uint32_t> state)
{
    using Clock = std::chrono::steady_clock;
    auto progressAt = Clock::now();
    const auto arrived = [&] { return state ? status.currentState == *state : !isPending(status.currentState); };
    while (!arrived() && Clock::now() - progressAt <= std::chrono::milliseconds(status.waitHint) + PendingSlack) {
        std::this_thread::sleep_for(PendingPoll);
        ServiceStatusRecord next;
        if (!queryServiceStatus(service, next))
            return false;
        if (next.currentState != status.currentState || next.checkPoint != status.checkPoint)
            progressAt = Clock::now();
        status = next;
    }
    return true;
}

int list(const ScHandle& manager)
{
    std::vector<std::pair<std::string, ServiceStatusRecord>> services;
    if (!enumServicesStatus(manager, services))
        return refused("EnumServicesStatus");
    for (const auto& [name, status] : services)
        std::cout << name << " " << serviceStateName(status.currentState) << "\n";
    return 0;
}

int query(const ScHandle& service)
{
    ServiceConfig config;
    ServiceStatusRecord status;
    if (!queryServiceConfig(service, config))
        return refused("QueryServiceConfig");
    if (!queryServiceStatus(service, status))
        return refused("QueryServiceStatus");
    std::cout << "SERVICE_NAME: " << config.name << "\n"
              << "DISPLAY_NAME: " << config.displayName << "\n"
              << "TYPE: " << config.serviceType
              << (config.serviceType == ServiceWin32ShareProcess ? " WIN32_SHARE_PROCESS" : "") << "\n"
              << "START_TYPE: " << config.startType << (config.startType == ServiceAutoStart ? " AUTO_START" : "")
              << "\n"
              << "ERROR_CONTROL: " << config.errorControl
              << (config.errorControl == ServiceErrorNormal ? " NORMAL" : "") << "\n"
              << "BINARY_PATH_NAME: " << config.binaryPathName << "\n"
              << "SERVICE_START_NAME: " << config.serviceStartName << "\n";
    printStatus(status);
    return 0;
}

// The state a control brings the service to; none for an interrogate.
std::optional<std::uint32_t> stateAfter(std::uint32_t control)
{
    switch (control) {
    case ServiceControlStop:
        return ServiceStopped;
    case ServiceControlPause:
        return ServicePaused;
    case ServiceControlContinue:
        return ServiceRunning;
    default:
        return std::nullopt;
    }
}

int control(const ScHandle& service, std::uint32_t code)
{
    // A service between two states takes its control once it got to the next one: a stop just
    // after a start waits for the start, as long as the service shows progress.
    ServiceStatusRecord status;
    if (!queryServiceStatus(service, status) || !waitForState(service, status, std::nullopt))
        return refused("QueryServiceStatus");
    if (!controlService(service, code, status))
        return refused("ControlService");
    if (!waitForState(service, status, stateAfter(code)))
        return refused("QueryServiceStatus");
    printStatus(status);
    return 0;
}

int terminate(const ScHandle& service)
{
    ServiceStatusRecord status;
    if (!terminateService(service, status))
        return refused("TerminateService");
    printStatus(status);
    return 0;
}

int start(const ScHandle& service)
{
    ServiceStatusRecord status;
    if (!startService(service))
        return refused("StartService");
    if (!queryServiceStatus(service, status) || !waitForState(service, status, ServiceRunning))
        return refused("QueryServiceStatus");
    printStatus(status);
    return 0;
}

}  // namespace

int runAdminCommand(const std::string& command, const std::string& serviceName, bool force)
{
    const ScHandle manager = openSCManager("", ScManagerConnect | ScManagerEnumerateService);
    if (!manager)
        return refused("OpenSCManager");
    if (command == "list")
        return list(manager);
    std::uint32_t access = ServiceQueryStatus | ServiceQueryConfig;
    if (command == "start")
        access |= ServiceStart;
    else if (command == "stop")
        access |= ServiceStop;
    else if (command == "pause" || command == "continue")
        access |= ServicePauseContinue;
    const ScHandle service = openService(manager, serviceName, access);
    if (!service)
        return refused("OpenService");
    if (command == "query")
        return query(service);
    if (command == "start")
        return start(service);
    if (command == "stop")
        return force ? terminate(service) : control(service, ServiceControlStop);
    if (command == "pause")
        return control(service, ServiceControlPause);
    return control(service, ServiceControlContinue);
}

}  // namespace vyn
