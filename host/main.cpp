// VynServices: the process of the guard and backup services; with "/INSTALL" or "/UNINSTALL"
// it registers or removes them, with "/BACKUP" it runs one backup at once.
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "host/BackupNow.h"
#include "platform/CommandLine.h"
#include "platform/LocaleText.h"
#include "platform/StopSignals.h"
#include "platform/service/ServiceApplication.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iostream>
#include <unistd.h>

namespace {

int usage()
{
    std::cerr << "usage: VynServices                          run the services (started by the service manager)\n"
                 "       VynServices /INSTALL [/SILENT]       register VynGuard and VynServ\n"
                 "       VynServices /UNINSTALL [/SILENT]     remove them\n"
                 "       VynServices /BACKUP                  back up every database now\n";
    return 2;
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
    vyn::useSystemLocale();
    QCoreApplication application(argc, argv);
    const bool backupNow = vyn::findCmdLineSwitch(argc, argv, "BACKUP");
    if (backupNow && (vyn::findCmdLineSwitch(argc, argv, "INSTALL") || vyn::findCmdLineSwitch(argc, argv, "UNINSTALL")))
        return usage();
    vyn::ServiceApplication services(argc, argv);
    // The guard first: the order of registration, removal and dispatch.
    vyn::TVynGuard guard;
    vyn::TVynServ backup;
    if (backupNow)
        return vyn::runBackupNow(backup);
    services.add(guard);
    services.add(backup);
    QSocketNotifier stopSignal(QSocketNotifier::Read);
    endOnStopSignal(stopSignal);
    return services.run();
}
