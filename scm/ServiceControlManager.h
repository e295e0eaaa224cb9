#pragma once
#include "platform/FileDescriptor.h"
#include "scm/HostProcesses.h"
#include "scm/ListeningSocket.h"
#include "scm/Requests.h"
#include "scm/ServiceRegistry.h"

#include <QObject>

#include <functional>
#include <string>

namespace vyn {

// The service manager daemon: listens on its socket, takes connections, hands each request line
// to the verb table (scm/Requests.h) and keeps the registry of services and their processes. The protocol is described
// in platform/service/ServiceManagerProtocol.h.
class ServiceControlManager : public QObject {
public:
    ServiceControlManager(std::string socketPath, std::string databasePath, int startTimeoutMs);

    // Reads the database and opens the socket; false with the reason when either fails.
    bool open(std::string& error);
    // Starts every service registered for automatic start.
    void startAutomaticServices();
    // Stops listening, sends the shutdown control to every running service and calls done once
    // their processes have ended, or after the grace time, when the rest are killed.
    void shutDown(int graceMs, std::function<void()> done);

private:
    void admit(FileDescriptor socket);

    std::string socketPath_;
    ServiceRegistry registry_;
    HostProcesses hosts_;
    Requests requests_;
    ListeningSocket listener_;
};

}  // namespace vyn
