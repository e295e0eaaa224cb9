// VynSet: the settings window of the backup system. The window first, then the backup module
// and the guard module as plain objects whose timers never run; the window is handed the
// modules and the paths their creation set, then the message loop shows it, and it loads the
// settings.
#include "core/Shared.h"
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "platform/LocaleText.h"
#include "settings/UnSet.h"
#include "settings/WindowFonts.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    vyn::useSystemLocale();
    vyn::installWindowFonts();
    vyn::TForm1 Form1;
    vyn::TVynServ backup;
    vyn::TVynGuard guard;
    // Root does no run on the settings the administrators write: a window started as root has
    // the host run its manual backup as the services' account.
    Form1.useModules({vyn::IniFile, vyn::LogFile, backup, guard, ::geteuid() == 0});
    Form1.show();
    return application.exec();
}
