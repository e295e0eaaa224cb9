#pragma once
#include "scm/ServiceAccount.h"
#include "scm/ServiceRegistry.h"
#include "scm/client/ServiceTypes.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class QProcess;
class QTimer;

namespace vyn {

class Connection;

// The processes of the services: starts a service's command under the account it is registered
// with (or hands the start to the process already running that command under that account),
// accepts the dispatcher of each process it started, relays start
// and control requests to the dispatcher and its status reports into the registry, answers the
// clients waiting for a start, ends a process whose services have all stopped and marks the
// services of a process that ended or lost its dispatcher stopped (1067).
//
// A service belongs to a process from its start until it stops; a status report counts only
// when it comes from the dispatcher of the service's own process.
class HostProcesses : public QObject {
public:
    HostProcesses(ServiceRegistry& registry, std::string socketPath, int startTimeoutMs);
    // Kills the processes still running.
    ~HostProcesses() override;

    // Starts the stopped service. Its client, if any, is answered "OK" once the service has
    // reported its first status, with 1053 when that does not come within the start timeout, or
    // with the exit code when its process ends first. ErrorSuccess, or the code when no process
    // could be started (the client is not answered then): 1057, with a line on standard error
    // that names the service and the account, when the system no longer knows its account.
    //
    // A new process gets the account's supplementary groups, group and user before its command
    // runs, and keeps nothing of root's (no capabilities) unless the account is root; its
    // environment is the daemon's with the account's HOME, USER and LOGNAME, its working
    // directory "/" and its standard input the null device.
    std::uint32_t start(ServiceRegistry::Service& service, Connection* client);
    // Sends the control to the dispatcher of the service's process; false when the service has no
    // process with a dispatcher, or when the last control relayed to the service is still in
    // flight: the service has reported no status since, and it went out less than
    // ControlAnswerMs ago (scm/Bounds.h).
    bool relayControl(const ServiceRegistry::Service& service, std::uint32_t control);
    // DISPATCH from a connection: accepted, and answered "OK" followed by the starts waiting for
    // the process, when it comes from the process started with that token (same process id) and
    // no dispatcher of that process came before; false otherwise.
    bool attachDispatcher(Connection& connection, pid_t pid, const std::string& token);
    // STATUS from a connection: taken when the connection is the dispatcher of the service's
    // process, ignored otherwise. It ends the control in flight to the service, if any.
    void report(Connection& connection, const std::string& name, const ServiceStatusRecord& status);
    // The connection has closed: a dispatcher's process is done for.
    void connectionClosed(Connection& connection);
    // Sends the shutdown control to every running service and calls done once their processes
    // have ended, or after the grace time, when the rest are killed.
    void shutDown(int graceMs, std::function<void()> done);

    // A process ended by force gets this long between SIGTERM and SIGKILL; and after SIGKILL this
    // long to be gone, past which it is stuck where no signal reaches it.
    static constexpr int EndGraceMs = 5000;
    static constexpr int KillWaitMs = 5000;
    // Ends the process of the service by force (SIGTERM, after the grace SIGKILL), and with it
    // every service of that process, which are marked stopped (1067) as for any process that
    // ends. Its client, if any, is answered with the service's status once the process has
    // ended, or with 1053 and the status when it has not ended KillWaitMs after SIGKILL. No
    // further start goes to that process. False when the service has no process.
    bool endProcessOf(const ServiceRegistry::Service& service, Connection* client);

private:
    struct Host {
        QProcess* process = nullptr;
        std::string command;
        std::string account;  // the user it runs as
        std::string token;
        QPointer<Connection> dispatcher;
        std::vector<std::string> queuedStarts;
        std::set<std::string> services;  // the names of its services that have not stopped
        // By service name, when the control in flight to that service went out.
        std::map<std::string, std::chrono::steady_clock::time_point> controlsInFlight;
        bool exiting = false;
    };
    struct PendingStart {
        std::string service;
        QPointer<Connection> client;
        QTimer* deadline = nullptr;
    };

    // A process being ended by force, for one client.
    struct Ending {
        Host* host = nullptr;
        std::string service;
        QPointer<Connection> client;
        QTimer* timer = nullptr;
        bool killed = false;
    };

    Host* spawn(const std::string& command, const Account& account, const std::string& serviceName,
                std::uint32_t& error);
    Host* hostOf(const std::string& name);
    // Answers the clients waiting for the service's start: "OK", or the error.
    void finishStarts(const std::string& name, std::uint32_t error);
    void startTimedOut(PendingStart& pending);
    void exitIfIdle(Host& host);
    void stopServicesOf(Host& host, std::uint32_t exitCode);
    void hostEnded(Host* host);
    void endingTimedOut(Ending& ending);
    // Answers the ending's client with the service's status (and the error, if any), and
    // forgets it.
    void finishEnding(Ending& ending, std::uint32_t error);
    void removeDeleted();

    ServiceRegistry& registry_;
    std::string socketPath_;
    int startTimeoutMs_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::unique_ptr<PendingStart>> pendingStarts_;
    std::vector<std::unique_ptr<Ending>> endings_;
    std::function<void()> shutDownDone_;
};

}  // namespace vyn
