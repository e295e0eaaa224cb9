// VynServices: the process of the guard and backup services; with "/INSTALL" or "/UNINSTALL"
// it registers or removes them, with "/BACKUP" it runs one backup at once.
#include "core/backup/ActivityLog.h"
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "host/BackupNow.h"
#include "host/LeaveRoot.h"
#include "host/StatusCheck.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/EventLog.h"
#include "platform/LocaleText.h"
#include "platform/ProgramPaths.h"
#include "platform/StopSignals.h"
#include "platform/service/ServiceApplication.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <manual/VynServices.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::cerr << VynServicesManual::Usage;
    return 2;
}

// "/HELP" in the program's own style, and the usual "--help"; the same for the version.
bool asksFor(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == "--" + name)
            return true;
    return vyn::findCmdLineSwitch(argc, argv, name);
}

// The arguments that are none of the host's switches. Only /BACKUP takes one, the database to
// back up alone; anything else (a mistyped switch, a stray word) is bad usage, so that a typo in
// a cron line fails loudly instead of doing nothing.
std::vector<std::string> operandsOf(int argc, char** argv)
{
    static const char* const Switches[] = {"INSTALL", "UNINSTALL", "SILENT", "BACKUP", "STATUS", "HELP", "VERSION"};
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument != "--help" && argument != "--version" &&
            std::none_of(std::begin(Switches), std::end(Switches),
                         [&](const char* name) { return vyn::isCmdLineSwitch(argv[i], name); }))
            operands.push_back(argument);
    }
    return operands;
}

// SIGINT and SIGTERM end the process once the main thread is free: a backup run going on
// sees the signal in its waits and ends cleanly first.
void endOnStopSignal(QSocketNotifier& notifier)
{
    vyn::catchStopSignals();
    notifier.setSocket(vyn::stopSignalFd());
    notifier.setEnabled(true);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { ::_exit(128 + vyn::stopSignalNumber()); });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> operands = operandsOf(argc, argv);
    const bool backupNow = vyn::findCmdLineSwitch(argc, argv, "BACKUP");
    if (operands.size() > (backupNow ? 1u : 0u))
        return usage();
    if (asksFor(argc, argv, "help")) {
        std::cout << VynServicesManual::Help;
        return 0;
    }
    if (asksFor(argc, argv, "version")) {
        std::cout << VynServicesManual::Version;
        return 0;
    }
    const bool status = vyn::findCmdLineSwitch(argc, argv, "STATUS");
    const bool registration =
        vyn::findCmdLineSwitch(argc, argv, "INSTALL") || vyn::findCmdLineSwitch(argc, argv, "UNINSTALL");
    if (int(backupNow) + int(status) + int(registration) > 1)
        return usage();
    // Registration only talks to the service manager; everything else works on the settings.
    if (!registration) {
        try {
            vyn::leaveRootForServicesAccount();
        } catch (const vyn::Error& error) {
            std::cerr << error.what() << "\n" << vyn::reasonLine(error.reason()) << std::endl;
            vyn::writeEventLogError(vyn::programFileName(), std::string(error.what()) + " " + error.reason());
            return 1;
        }
    }
    vyn::useSystemLocale();
    QCoreApplication application(argc, argv);
    if (status)
        return vyn::runStatusCheck();
    vyn::ServiceApplication services(argc, argv);
    // The guard first: the order of registration, removal and dispatch.
    vyn::TVynGuard guard;
    vyn::TVynServ backup;
    if (backupNow) {
        if (!operands.empty())
            backup.backUpOnly(operands.front());
        return vyn::runBackupNow(backup);
    }
    services.add(guard);
    services.add(backup);
    QSocketNotifier stopSignal(QSocketNotifier::Read);
    endOnStopSignal(stopSignal);
    const bool startedByTheManager = std::getenv(vyn::TokenEnvironment) != nullptr;
    const int ended = services.run();
    if (registration || startedByTheManager)
        return ended;
    // Started by hand or from a script: the services did not run, and whoever started it hears
    // why and what to do instead.
    std::cerr << "VynServices runs its services only when the service manager starts them (vynscm start VynGuard).\n"
                 "To back up now: VynServices /BACKUP"
              << std::endl;
    return 2;
}
