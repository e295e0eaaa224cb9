#pragma once
#include "platform/service/ServiceTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

// Client operations on the service manager, in place of the platform's calls of the same
// names. A failing operation returns false (or no handle) and leaves its code in
// getLastError(). The empty machine name is the local computer; no other machine is reachable.
struct ScHandleData;
using ScHandle = ScHandleData*;

ScHandle openSCManager(const std::string& machineName, std::uint32_t desiredAccess);
ScHandle openService(ScHandle manager, const std::string& serviceName, std::uint32_t desiredAccess);
// An empty account name registers the service under the local system account.
ScHandle createService(ScHandle manager, const std::string& serviceName, const std::string& displayName,
                       std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                       std::uint32_t errorControl, const std::string& binaryPathName,
                       const std::string& serviceStartName);
bool deleteService(ScHandle service);
bool startService(ScHandle service);
// Fills status with the service's latest status, also when the control is refused because
// the service is not active or cannot accept it now.
bool controlService(ScHandle service, std::uint32_t control, ServiceStatusRecord& status);
bool queryServiceStatus(ScHandle service, ServiceStatusRecord& status);
bool queryServiceConfig(ScHandle service, ServiceConfig& config);
bool enumServicesStatus(ScHandle manager, std::vector<std::pair<std::string, ServiceStatusRecord>>& services);
bool closeServiceHandle(ScHandle handle);

}  // namespace vyn
