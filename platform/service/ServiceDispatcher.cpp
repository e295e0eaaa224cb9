#include "platform/service/ServiceDispatcher.h"

#include "scm/client/LineSocket.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "scm/client/ServiceNames.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vyn {

struct ServiceStatusHandleData {
    std::string serviceName;
    ControlProc handler = nullptr;
    std::uint32_t lastState = ServiceStopped;
};

namespace {

// A service's main function running on its thread.
struct ServiceThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

struct Dispatcher {
    LineSocket socket;
    std::mutex mutex;
    // By the key of the service's name (serviceNameKey): the manager may spell it otherwise.
    std::map<std::string, std::unique_ptr<ServiceStatusHandleData>> handles;
    std::vector<ServiceThread> threads;
};

std::mutex activeMutex;
Dispatcher* active = nullptr;

bool fail(std::uint32_t code)
{
    setLastError(code);
    return false;
}

void joinFinished(std::vector<ServiceThread>& threads, bool all)
{
    for (auto it = threads.begin(); it != threads.end();) {
        if (all || it->finished->load()) {
            it->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

void startService(Dispatcher& dispatcher, const std::vector<ServiceTableEntry>& table, const std::string& name)
{
    joinFinished(dispatcher.threads, false);
    for (const ServiceTableEntry& entry : table) {
        if (!sameServiceName(entry.serviceName, name))
            continue;
        ServiceThread started;
        started.thread = std::thread([main = entry.serviceMain, name, finished = started.finished] {
            main(name);
            finished->store(true);
        });
        dispatcher.threads.push_back(std::move(started));
        return;
    }
    // Not a service of this process: it stops before it started.
    ServiceStatusRecord stopped;
    stopped.win32ExitCode = ErrorServiceDoesNotExist;
    std::vector<std::string> fields{"STATUS", name};
    appendStatusFields(fields, stopped);
    dispatcher.socket.send(fields);
}

ControlProc handlerOf(Dispatcher& dispatcher, const std::string& name)
{
    if (!isValidServiceName(name))
        return nullptr;
    std::lock_guard lock(dispatcher.mutex);
    const auto found = dispatcher.handles.find(serviceNameKey(name));
    return found == dispatcher.handles.end() ? nullptr : found->second->handler;
}

// The manager is gone: the services end as at a system shutdown, so that the process can end.
void shutDownRunning(Dispatcher& dispatcher)
{
    std::vector<ControlProc> handlers;
    {
        std::lock_guard lock(dispatcher.mutex);
        for (const auto& [name, handle] : dispatcher.handles)
            if (handle->lastState != ServiceStopped && handle->handler)
                handlers.push_back(handle->handler);
    }
    for (ControlProc handler : handlers)
        handler(ServiceControlShutdown);
}

}  // namespace

bool startServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table)
{
    const char* token = std::getenv(TokenEnvironment);
    if (!token || !*token)
        return fail(ErrorFailedServiceControllerConnect);

    Dispatcher dispatcher;
    if (!dispatcher.socket.connectTo(serviceManagerSocketPath()))
        return fail(ErrorFailedServiceControllerConnect);
    std::vector<std::string> fields{"DISPATCH", token};
    for (const ServiceTableEntry& entry : table)
        fields.push_back(entry.serviceName);
    std::vector<std::string> answer;
    if (!dispatcher.socket.request(fields, answer) || answer.empty() || answer[0] != "OK")
        return fail(ErrorFailedServiceControllerConnect);
    {
        std::lock_guard lock(activeMutex);
        active = &dispatcher;
    }

    bool exited = false;
    while (dispatcher.socket.receive(fields) && !fields.empty()) {
        if (fields[0] == "EXIT") {
            exited = true;
            break;
        }
        if (fields[0] == "START" && fields.size() >= 2) {
            startService(dispatcher, table, fields[1]);
        } else if (fields[0] == "CONTROL" && fields.size() >= 3) {
            std::uint32_t control = 0;
            if (parseNumber(fields[2], control))
                if (ControlProc handler = handlerOf(dispatcher, fields[1]))
                    handler(control);
        }
    }
    if (!exited)
        shutDownRunning(dispatcher);
    joinFinished(dispatcher.threads, true);
    {
        std::lock_guard lock(activeMutex);
        active = nullptr;
    }
    return exited || fail(ErrorRpcServerUnavailable);
}

ServiceStatusHandle registerServiceCtrlHandler(const std::string& serviceName, ControlProc handler)
{
    if (!isValidServiceName(serviceName)) {
        fail(ErrorServiceDoesNotExist);
        return nullptr;
    }
    std::lock_guard activeLock(activeMutex);
    if (!active) {
        fail(ErrorInvalidHandle);
        return nullptr;
    }
    std::lock_guard lock(active->mutex);
    auto& handle = active->handles[serviceNameKey(serviceName)];
    if (!handle)
        handle = std::make_unique<ServiceStatusHandleData>();
    handle->serviceName = serviceName;
    handle->handler = handler;
    return handle.get();
}

bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status)
{
    std::lock_guard activeLock(activeMutex);
    if (!handle || !active)
        return fail(ErrorInvalidHandle);
    {
        std::lock_guard lock(active->mutex);
        handle->lastState = status.currentState;
    }
    std::vector<std::string> fields{"STATUS", handle->serviceName};
    appendStatusFields(fields, status);
    return active->socket.send(fields) || fail(ErrorRpcServerUnavailable);
}

}  // namespace vyn
