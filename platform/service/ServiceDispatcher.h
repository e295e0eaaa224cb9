#pragma once
#include "scm/client/ServiceTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyn {

// The service process's side of the service manager: the dispatcher that receives start and
// control requests, and the status reports of the services. One dispatcher per process. Service
// names compare as scm/client/ServiceNames.h says; a name that no service can have matches no
// entry of the table and no handler.

// Called on a thread of its own when the manager starts the named service; the service has
// stopped when it returns.
using ServiceMainFunction = std::function<void(const std::string& serviceName)>;

struct ServiceTableEntry {
    std::string serviceName;
    ServiceMainFunction serviceMain;
};

// Called on the dispatcher's thread with each control code for the service.
using ControlProc = void (*)(std::uint32_t control);

struct ServiceStatusHandleData;
using ServiceStatusHandle = ServiceStatusHandleData*;

// Connects the process's services to the manager and serves them; returns when every service
// of the process has stopped. Fails at once (1063) when the manager did not start this process.
bool startServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table);

// Called by a service's main function before anything else; null when no dispatcher runs
// (6), or for a name that no service can have (1060).
ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName, ControlProc handler);
bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status);

}  // namespace vyn
