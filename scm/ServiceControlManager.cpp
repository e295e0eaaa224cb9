#include "scm/ServiceControlManager.h"

#include "scm/Bounds.h"
#include "scm/Caller.h"
#include "scm/Connection.h"
#include "scm/client/ServiceErrors.h"

#include <algorithm>
#include <iostream>
#include <sys/resource.h>

namespace vyn {

namespace {

// The daemon's descriptor limit as it started.
std::size_t descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MaxConnections + OwnDescriptors;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

ServiceControlManager::ServiceControlManager(std::string socketPath, std::string databasePath, std::string hostPath,
                                             int startTimeoutMs, int idleTimeoutMs)
    : socketPath_(socketPath),
      idleTimeoutMs_(idleTimeoutMs),
      registry_(std::move(databasePath)),
      hosts_(registry_, std::move(socketPath), startTimeoutMs),
      requests_(registry_, hosts_, std::move(hostPath)),
      listener_([this](FileDescriptor socket) { admit(std::move(socket)); })
{
    const std::size_t descriptors = descriptorLimit();
    connectionLimit_ = std::min(MaxConnections, descriptors > OwnDescriptors ? descriptors - OwnDescriptors : 0);
    ordinaryLimit_ = connectionLimit_ > AdministratorsReserve ? connectionLimit_ - AdministratorsReserve : 0;
}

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
    for (auto& [name, service] : registry_.services()) {
        if (service.config.startType != ServiceAutoStart || service.status.currentState != ServiceStopped)
            continue;
        // Nobody waits for the answer: the journal has it.
        if (const std::uint32_t error = hosts_.start(service, nullptr); error != ErrorSuccess)
            std::cerr << "vynscm: cannot start " << service.config.name << ": " << systemErrorMessage(error)
                      << std::endl;
    }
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
    std::size_t& ofUser = connectionsOf_[caller->uid];
    const std::size_t limit = caller->administrator ? connectionLimit_ : ordinaryLimit_;
    if (ofUser >= MaxConnectionsPerUser || connections_ >= limit) {
        if (ofUser == 0)
            connectionsOf_.erase(caller->uid);
        return;
    }
    ++ofUser;
    ++connections_;
    Connection::Pacer pacer;
    if (!caller->administrator)
        pacer = [this](Connection& connection) { return pacer_.reserve(connection.caller().uid); };
    new Connection(
        std::move(socket), *caller, idleTimeoutMs_, std::move(pacer),
        [this](Connection& connection, const std::vector<std::string>& fields) {
            requests_.answer(connection, fields);
        },
        [this](Connection& connection) { closed(connection); }, this);
}

void ServiceControlManager::closed(Connection& connection)
{
    hosts_.connectionClosed(connection);
    --connections_;
    const auto found = connectionsOf_.find(connection.caller().uid);
    if (--found->second == 0) {
        connectionsOf_.erase(found);
        pacer_.forgetIdle();
    }
}

}  // namespace vyn
