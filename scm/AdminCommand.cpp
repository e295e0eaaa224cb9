#include "scm/AdminCommand.h"

#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"

#include <iostream>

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

int control(const ScHandle& service, std::uint32_t code)
{
    ServiceStatusRecord status;
    if (!controlService(service, code, status))
        return refused("ControlService");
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
    if (!queryServiceStatus(service, status))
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
