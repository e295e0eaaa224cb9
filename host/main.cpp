// VynServices: the process of the guard and backup services; with "/INSTALL" or "/UNINSTALL"
// it registers or removes them, with "/BACKUP" it runs one backup at once.
#include "BackupNow.h"
#include "CommandLine.h"
#include "LocaleText.h"
#include "ServiceApplication.h"
#include "VynGrd.h"
#include "VynSrv.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    vyn::useSystemLocale();
    QCoreApplication application(argc, argv);
    vyn::ServiceApplication services(argc, argv);
    // The guard first: the order of registration, removal and dispatch.
    TVynGuard guard;
    TVynServ backup;
    if (vyn::findCmdLineSwitch(argc, argv, "BACKUP"))
        return runBackupNow(backup);
    services.add(guard);
    services.add(backup);
    return services.run();
}
