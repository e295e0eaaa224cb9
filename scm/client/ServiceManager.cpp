#include "scm/client/ServiceManager.h"

#include "scm/client/LineSocket.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "scm/client/ServiceNames.h"

#include <cerrno>
#include <memory>
#include <mutex>

namespace vyn {

namespace {

// One connection to the daemon, shared by a manager handle and the service handles opened
// through it; one request at a time.
struct Connection {
    LineSocket socket;
    std::mutex mutex;
};

}  // namespace

struct ScHandleData {
    bool isManager = false;
    std::shared_ptr<Connection> connection;
    std::string serviceName;
    std::uint32_t access = 0;
};

namespace {

bool fail(std::uint32_t code)
{
    setLastError(code);
    return false;
}

// Sends one request; the answer's fields, or false with the last error set.
bool call(const ScHandleData& handle, const std::vector<std::string>& fields, std::vector<std::string>& answer)
{
    {
        std::lock_guard lock(handle.connection->mutex);
        if (!handle.connection->socket.request(fields, answer) || answer.empty())
            return fail(ErrorRpcServerUnavailable);
    }
    if (answer[0] == "ERR") {
        std::uint32_t code = ErrorRpcServerUnavailable;
        if (answer.size() < 2 || !parseNumber(answer[1], code))
            code = ErrorRpcServerUnavailable;
        return fail(code);
    }
    setLastError(ErrorSuccess);
    return true;
}

// A request answered with the service's status: after "STATUS", or after "ERR <code>" when it
// was refused; status is filled in either way.
bool callWithStatus(const ScHandleData& handle, const std::vector<std::string>& fields, ServiceStatusRecord& status)
{
    std::vector<std::string> answer;
    const bool done = call(handle, fields, answer);
    const std::uint32_t error = getLastError();
    parseStatusFields(answer, done ? 1 : 2, status);
    setLastError(error);
    return done;
}

bool validService(const ScHandle& handle, std::uint32_t neededAccess)
{
    if (!handle || handle->isManager)
        return fail(ErrorInvalidHandle);
    if ((handle->access & neededAccess) != neededAccess)
        return fail(ErrorAccessDenied);
    return true;
}

bool validManager(const ScHandle& handle, std::uint32_t neededAccess)
{
    if (!handle || !handle->isManager)
        return fail(ErrorInvalidHandle);
    if ((handle->access & neededAccess) != neededAccess)
        return fail(ErrorAccessDenied);
    return true;
}

ScHandle serviceHandle(const ScHandle& manager, const std::string& name, std::uint32_t access)
{
    ScHandle handle(new ScHandleData);
    handle->connection = manager->connection;
    handle->serviceName = name;
    handle->access = access;
    return handle;
}

std::uint32_t controlAccess(std::uint32_t control)
{
    switch (control) {
    case ServiceControlStop:
        return ServiceStop;
    case ServiceControlPause:
    case ServiceControlContinue:
        return ServicePauseContinue;
    case ServiceControlInterrogate:
        return ServiceInterrogate;
    default:
        return ServiceUserDefinedControl;
    }
}

}  // namespace

void ScHandleCloser::operator()(ScHandleData* handle) const { delete handle; }

ScHandle openSCManager(const std::string& machineName, std::uint32_t desiredAccess)
{
    if (!machineName.empty()) {
        fail(ErrorRpcServerUnavailable);
        return nullptr;
    }
    ScHandle handle(new ScHandleData);
    handle->isManager = true;
    handle->access = desiredAccess;
    handle->connection = std::make_shared<Connection>();
    if (!handle->connection->socket.connectTo(serviceManagerSocketPath())) {
        fail(errno == EACCES ? ErrorAccessDenied : ErrorRpcServerUnavailable);
        return nullptr;
    }
    std::vector<std::string> answer;
    if (!call(*handle, {"OPEN_MANAGER", std::to_string(desiredAccess)}, answer))
        return nullptr;
    return handle;
}

ScHandle openService(const ScHandle& manager, const std::string& serviceName, std::uint32_t desiredAccess)
{
    std::vector<std::string> answer;
    if (!validManager(manager, 0))
        return nullptr;
    // No service has such a name.
    if (!isValidServiceName(serviceName)) {
        fail(ErrorServiceDoesNotExist);
        return nullptr;
    }
    if (!call(*manager, {"OPEN_SERVICE", serviceName, std::to_string(desiredAccess)}, answer))
        return nullptr;
    return serviceHandle(manager, serviceName, desiredAccess);
}

ScHandle createService(const ScHandle& manager, const std::string& serviceName, const std::string& displayName,
                       std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                       std::uint32_t errorControl, const std::string& binaryPathName,
                       const std::string& serviceStartName)
{
    std::vector<std::string> answer;
    const std::string account = serviceStartName.empty() ? LocalSystemAccount : serviceStartName;
    if (!validManager(manager, ScManagerCreateService))
        return nullptr;
    if (!isValidServiceName(serviceName)) {
        fail(ErrorInvalidParameter);
        return nullptr;
    }
    if (!call(*manager,
              {"CREATE", serviceName, displayName, std::to_string(serviceType), std::to_string(startType),
               std::to_string(errorControl), binaryPathName, account},
              answer))
        return nullptr;
    return serviceHandle(manager, serviceName, desiredAccess);
}

bool deleteService(const ScHandle& service)
{
    std::vector<std::string> answer;
    return validService(service, ServiceDelete) && call(*service, {"DELETE", service->serviceName}, answer);
}

bool startService(const ScHandle& service)
{
    std::vector<std::string> answer;
    return validService(service, ServiceStart) && call(*service, {"START", service->serviceName}, answer);
}

bool controlService(const ScHandle& service, std::uint32_t control, ServiceStatusRecord& status)
{
    return validService(service, controlAccess(control)) &&
           callWithStatus(*service, {"CONTROL", service->serviceName, std::to_string(control)}, status);
}

bool terminateService(const ScHandle& service, ServiceStatusRecord& status)
{
    return validService(service, ServiceStop) && callWithStatus(*service, {"TERMINATE", service->serviceName}, status);
}

bool queryServiceStatus(const ScHandle& service, ServiceStatusRecord& status)
{
    std::vector<std::string> answer;
    if (!validService(service, ServiceQueryStatus) || !call(*service, {"QUERY", service->serviceName}, answer))
        return false;
    return parseStatusFields(answer, 1, status) || fail(ErrorRpcServerUnavailable);
}

bool queryServiceConfig(const ScHandle& service, ServiceConfig& config)
{
    std::vector<std::string> answer;
    if (!validService(service, ServiceQueryConfig) || !call(*service, {"CONFIG", service->serviceName}, answer))
        return false;
    if (answer.size() < 8 || !parseNumber(answer[3], config.serviceType) || !parseNumber(answer[4], config.startType) ||
        !parseNumber(answer[5], config.errorControl))
        return fail(ErrorRpcServerUnavailable);
    config.name = answer[1];
    config.displayName = answer[2];
    config.binaryPathName = answer[6];
    config.serviceStartName = answer[7];
    return true;
}

bool enumServicesStatus(const ScHandle& manager, std::vector<std::pair<std::string, ServiceStatusRecord>>& services)
{
    if (!validManager(manager, ScManagerEnumerateService))
        return false;
    std::lock_guard lock(manager->connection->mutex);
    LineSocket& socket = manager->connection->socket;
    std::vector<std::string> answer;
    std::uint32_t count = 0;
    if (!socket.request({"LIST"}, answer) || answer.size() < 2 || answer[0] != "OK" || !parseNumber(answer[1], count))
        return fail(ErrorRpcServerUnavailable);
    services.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        ServiceStatusRecord status;
        if (!socket.receive(answer) || answer.size() < 2 || !parseStatusFields(answer, 2, status))
            return fail(ErrorRpcServerUnavailable);
        services.emplace_back(answer[1], status);
    }
    setLastError(ErrorSuccess);
    return true;
}

}  // namespace vyn
