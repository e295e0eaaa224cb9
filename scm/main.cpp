// vynscm: the service manager daemon ("serve") and its administrator's commands.
#include "platform/ProgramPaths.h"
#include "platform/StopSignals.h"
#include "scm/AdminCommand.h"
#include "scm/Bounds.h"
#include "scm/RegistrationRights.h"
#include "scm/ServiceControlManager.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <manual/vynscm.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

namespace {

int usage()
{
    std::cerr << vynscmManual::Usage;
    return 64;
}

int serve(int argc, char** argv, const std::string& socketPath, const std::string& databasePath,
          const std::string& hostPath, int startTimeoutSeconds, int idleTimeoutSeconds)
{
    QCoreApplication application(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    vyn::ServiceControlManager manager(socketPath, databasePath, hostPath, startTimeoutSeconds * 1000,
                                       idleTimeoutSeconds * 1000);
    std::string error;
    if (!manager.open(error)) {
        std::cerr << "vynscm: " << error << std::endl;
        return 1;
    }
    vyn::catchStopSignals();
    if (vyn::stopSignalFd() < 0)
        return 1;
    QSocketNotifier notifier(vyn::stopSignalFd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        notifier.setEnabled(false);
        // Services get the time a system shutdown gives them, then their processes are ended.
        manager.shutDown(20000, [] { QCoreApplication::quit(); });
    });
    manager.startAutomaticServices();
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string command;
    std::string serviceName;
    std::string socketPath = vyn::serviceManagerSocketPath();
    std::string databasePath = vyn::DefaultDatabasePath;
    std::string hostPath = vyn::executableDirectory() + vyn::InstalledHostName;
    int startTimeoutSeconds = 30;
    int idleTimeoutSeconds = vyn::DefaultIdleTimeoutSeconds;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help") {
            std::cout << vynscmManual::Help;
            return 0;
        }
        if (argument == "--version") {
            std::cout << vynscmManual::Version;
            return 0;
        }
        if (argument == "--socket" && hasValue)
            socketPath = argv[++i];
        else if (argument == "--db" && hasValue)
            databasePath = argv[++i];
        else if (argument == "--host" && hasValue)
            hostPath = argv[++i];
        else if (argument == "--start-timeout" && hasValue)
            startTimeoutSeconds = std::atoi(argv[++i]);
        else if (argument == "--idle-timeout" && hasValue)
            idleTimeoutSeconds = std::atoi(argv[++i]);
        else if (argument == "--force")
            force = true;
        else if (command.empty())
            command = argument;
        else if (serviceName.empty())
            serviceName = argument;
        else
            return usage();
    }
    // Only stop has a forced form.
    if (force && command != "stop")
        return usage();
    if (command == "serve")
        return startTimeoutSeconds > 0 && idleTimeoutSeconds > 0 && idleTimeoutSeconds <= 86400
                   ? serve(argc, argv, socketPath, databasePath, hostPath, startTimeoutSeconds, idleTimeoutSeconds)
                   : usage();
    static const std::set<std::string> named{"query", "start", "stop", "pause", "continue"};
    if (!(command == "list" && serviceName.empty()) && !(named.count(command) && !serviceName.empty()))
        return usage();
    ::setenv(vyn::SocketEnvironment, socketPath.c_str(), 1);
    return vyn::runAdminCommand(command, serviceName, force);
}
