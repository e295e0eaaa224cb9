// VynServices: the process of the guard and backup services; with "/INSTALL" or "/UNINSTALL"
// it registers or removes them, with "/BACKUP" it runs one backup at once.
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "host/BackupNow.h"
#include "platform/CommandLine.h"
#include "platform/LocaleText.h"
#include "platform/service/ServiceApplication.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    vyn::useSystemLocale();
    QCoreApplication application(argc, argv);
    vyn::ServiceApplication services(argc, argv);
    // The guard first: the order of registration, removal and dispatch.
    vyn::TVynGuard guard;
    vyn::TVynServ backup;
    if (vyn::findCmdLineSwitch(argc, argv, "BACKUP"))
        return vyn::runBackupNow(backup);
    services.add(guard);
    services.add(backup);
    return services.run();
}
