#include "scm/AdminCommand.h"

#include "platform/service/ServiceErrors.h"
#include "platform/service/ServiceManager.h"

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

int list(ScHandle manager)
{
    std::vector<std::pair<std::string, ServiceStatusRecord>> services;
    if (!enumServicesStatus(manager, services))
        return refused("EnumServicesStatus");
    for (const auto& [name, status] : services)
        std::cout << name << " " << serviceStateName(status.currentState) << "\n";
    return 0;
}

int query(ScHandle service)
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

int control(ScHandle service, std::uint32_t code)
{
    ServiceStatusRecord status;
    if (!controlService(service, code, status))
        return refused("ControlService");
    printStatus(status);
    return 0;
}

int start(ScHandle service)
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

int runAdminCommand(const std::string& command, const std::string& serviceName)
{
    ScHandle manager = openSCManager("", ScManagerConnect | ScManagerEnumerateService);
    if (!manager)
        return refused("OpenSCManager");
    int result = 0;
    if (command == "list") {
        result = list(manager);
    } else {
        std::uint32_t access = ServiceQueryStatus | ServiceQueryConfig;
        if (command == "start")
            access |= ServiceStart;
        else if (command == "stop")
            access |= ServiceStop;
        else if (command == "pause" || command == "continue")
            access |= ServicePauseContinue;
        ScHandle service = openService(manager, serviceName, access);
        if (!service) {
            result = refused("OpenService");
        } else {
            if (command == "query")
                result = query(service);
            else if (command == "start")
                result = start(service);
            else if (command == "stop")
                result = control(service, ServiceControlStop);
            else if (command == "pause")
                result = control(service, ServiceControlPause);
            else
                result = control(service, ServiceControlContinue);
            closeServiceHandle(service);
        }
    }
    closeServiceHandle(manager);
    return result;
}

}  // namespace vyn
