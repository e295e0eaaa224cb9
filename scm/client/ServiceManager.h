#pragma once
#include "scm/client/ServiceTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

// Client operations on the service manager, in place of the platform's calls of the same
// names. A failing operation returns false (or an empty handle) and leaves its code in
// getLastError(). The empty machine name is the local computer; no other machine is reachable.
//
// A handle is owned by the object that holds it and closed when that object goes (reset()
// closes it earlier); closing never changes the last error. A service handle shares its
// manager's connection and stays usable after the manager's handle has been closed.
struct ScHandleData;
struct ScHandleCloser {
    void operator()(ScHandleData* handle) const;
};
using ScHandle = std::unique_ptr<ScHandleData, ScHandleCloser>;

ScHandle openSCManager(const std::string& machineName, std::uint32_t desiredAccess);
// A name that no service can have (scm/client/ServiceNames.h) is refused here with 1060,
// without asking the manager.
ScHandle openService(const ScHandle& manager, const std::string& serviceName, std::uint32_t desiredAccess);
// An empty account name registers the service under the local system account. A name that no
// service can have is refused here with 87, without asking the manager.
ScHandle createService(const ScHandle& manager, const std::string& serviceName, const std::string& displayName,
                       std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                       std::uint32_t errorControl, const std::string& binaryPathName,
                       const std::string& serviceStartName);
bool deleteService(const ScHandle& service);
bool startService(const ScHandle& service);
// Fills status with the service's latest status, also when the control is refused because
// the service is not active or cannot accept it now.
bool controlService(const ScHandle& service, std::uint32_t control, ServiceStatusRecord& status);
// Ends the process of a service stuck in a pending state past its wait hint, and with it every
// service of that process; the platform has no such call. True once the process has ended,
// with the service's status (stopped). Refused with 1061 while the service is not pending or
// within its wait hint, 1062 when it is stopped, 1053 when the process did not end even after
// SIGKILL; the status is filled in all the same. Needs the stop right.
bool terminateService(const ScHandle& service, ServiceStatusRecord& status);
bool queryServiceStatus(const ScHandle& service, ServiceStatusRecord& status);
bool queryServiceConfig(const ScHandle& service, ServiceConfig& config);
bool enumServicesStatus(const ScHandle& manager, std::vector<std::pair<std::string, ServiceStatusRecord>>& services);

}  // namespace vyn
