#pragma once
#include "platform/service/ServiceTypes.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QProcess;
class QTimer;

namespace vyn {

// The service manager daemon: keeps the registered services, starts their processes, relays
// start and control requests to the processes' dispatchers and their status reports back,
// and checks every request against the caller's credentials. The protocol is described in
// platform/ServiceManagerProtocol.h.
class ServiceControlManager : public QObject {
public:
    ServiceControlManager(std::string socketPath, std::string databasePath, int startTimeoutMs);
    ~ServiceControlManager() override;

    // Opens the socket; false with the reason when it cannot.
    bool listen(std::string& error);
    // Starts every service registered for automatic start.
    void startAutomaticServices();
    // Sends the shutdown control to every running service and calls done once their
    // processes have ended, or after the grace time, when the rest are killed.
    void shutDown(int graceMs, std::function<void()> done);

private:
    struct HostProcess;
    struct Service {
        vyn::ServiceConfig config;
        vyn::ServiceStatusRecord status;
        bool markedForDelete = false;
        HostProcess* host = nullptr;
    };
    struct HostProcess {
        QProcess* process = nullptr;
        std::string command;
        std::string token;
        QPointer<QLocalSocket> dispatcher;
        std::vector<std::string> queuedStarts;
        bool exiting = false;
    };
    struct PendingStart {
        std::string service;
        QPointer<QLocalSocket> client;
        QTimer* deadline = nullptr;
    };
    struct Peer {
        int pid = 0;
        bool privileged = false;
    };

    void acceptConnection();
    void readLines(QLocalSocket* socket);
    void handleRequest(QLocalSocket* socket, const std::vector<std::string>& fields);
    void handleDispatch(QLocalSocket* socket, const std::vector<std::string>& fields);
    void handleStatus(QLocalSocket* socket, const std::vector<std::string>& fields);
    void handleControl(QLocalSocket* socket, const Peer& peer, const std::vector<std::string>& fields);
    void handleStart(QLocalSocket* socket, const std::string& name);

    // Starts the service; the answer goes to client (none for an automatic start).
    void beginStart(Service& service, QLocalSocket* client);
    HostProcess* spawnHost(const std::string& command, std::uint32_t& error);
    void finishStarts(const std::string& name, std::uint32_t error);
    void hostDisconnected(HostProcess* host);
    void hostEnded(HostProcess* host);
    void stopServicesOf(HostProcess* host, std::uint32_t exitCode);
    void exitIfIdle(HostProcess* host);
    void dropDeleted();
    bool save();

    Service* find(const std::string& name);
    void send(QLocalSocket* socket, const std::vector<std::string>& fields);
    void sendError(QLocalSocket* socket, std::uint32_t code);

    std::string socketPath_;
    std::string databasePath_;
    int startTimeoutMs_;
    QLocalServer* server_;
    std::map<std::string, Service> services_;  // by lower-case name
    std::vector<std::unique_ptr<HostProcess>> hosts_;
    std::vector<std::unique_ptr<PendingStart>> pendingStarts_;
    std::map<QLocalSocket*, Peer> peers_;
    std::function<void()> shutDownDone_;
};

}  // namespace vyn
