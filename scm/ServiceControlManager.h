#pragma once
#include "platform/FileDescriptor.h"
#include "scm/HostProcesses.h"
#include "scm/ListeningSocket.h"
#include "scm/RequestPacer.h"
#include "scm/Requests.h"
#include "scm/ServiceRegistry.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>

namespace vyn {

class Connection;

// The service manager daemon: listens on its socket, admits connections within the bounds of
// scm/Bounds.h, paces the requests of the users who do not administer, hands each request line
// to the verb table (scm/Requests.h) and keeps the registry of services and their processes.
// The protocol is described in scm/client/ServiceManagerProtocol.h.
class ServiceControlManager : public QObject {
public:
    // hostPath is the installed service host, the one program that administrators other than
    // root may register (scm/RegistrationRights.h).
    ServiceControlManager(std::string socketPath, std::string databasePath, std::string hostPath, int startTimeoutMs,
                          int idleTimeoutMs);

    // Reads the database and opens the socket; false with the reason when either fails.
    bool open(std::string& error);
    // Starts every service registered for automatic start; one whose process cannot be started
    // is reported on standard error.
    void startAutomaticServices();
    // Stops listening, sends the shutdown control to every running service and calls done once
    // their processes have ended, or after the grace time, when the rest are killed.
    void shutDown(int graceMs, std::function<void()> done);

private:
    // Takes the connection when its user and all users together are within their bounds, paced
    // unless its user administers; otherwise it is closed at once.
    void admit(FileDescriptor socket);
    void closed(Connection& connection);

    std::string socketPath_;
    int idleTimeoutMs_;
    ServiceRegistry registry_;
    HostProcesses hosts_;
    Requests requests_;
    ListeningSocket listener_;
    RequestPacer pacer_;
    // Connections that fit the descriptor limit, and how many of them other users may take.
    std::size_t connectionLimit_ = 0;
    std::size_t ordinaryLimit_ = 0;
    std::size_t connections_ = 0;
    std::map<uid_t, std::size_t> connectionsOf_;
};

}  // namespace vyn
