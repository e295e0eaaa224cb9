#include "scm/ServiceControlManager.h"

#include "scm/Caller.h"
#include "scm/Connection.h"

namespace vyn {

ServiceControlManager::ServiceControlManager(std::string socketPath, std::string databasePath, int startTimeoutMs)
    : socketPath_(socketPath),
      registry_(std::move(databasePath)),
      hosts_(registry_, std::move(socketPath), startTimeoutMs),
      requests_(registry_, hosts_),
      listener_([this](FileDescriptor socket) { admit(std::move(socket)); })
{}

bool ServiceControlManager::open(std::string& error)
{
    if (!registry_.load(error)) {
        error = "cannot read the services database: " + error;
        return false;
    }
    if (!listener_.listen(socketPath_, error)) {
        error = "cannot listen on " + socketPath_ + ": " + error;
        return false;
    }
    return true;
}

void ServiceControlManager::startAutomaticServices()
{
    for (auto& [name, service] : registry_.services())
        if (service.config.startType == ServiceAutoStart && service.status.currentState == ServiceStopped)
            hosts_.start(service, nullptr);
}

void ServiceControlManager::shutDown(int graceMs, std::function<void()> done)
{
    listener_.close();
    hosts_.shutDown(graceMs, std::move(done));
}

void ServiceControlManager::admit(FileDescriptor socket)
{
    const std::optional<Caller> caller = callerOf(socket.get());
    if (!caller)
        return;
    new Connection(
        std::move(socket), *caller,
        [this](Connection& connection, const std::vector<std::string>& fields) {
            requests_.answer(connection, fields);
        },
        [this](Connection& connection) { hosts_.connectionClosed(connection); }, this);
}

}  // namespace vyn
