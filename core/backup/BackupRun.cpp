// One backup run over every configured database.
#include "VynSrv.h"

#include "Clock.h"
#include "DataProtection.h"
#include "LocaleText.h"
#include "PrivateProfile.h"
#include "SettingsValues.h"
#include "VynGrd.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Whatever way the run ends, the written-out packer does not outlive it.
class RunCleanup {
public:
    explicit RunCleanup(const std::string& packerFile) : packerFile_(packerFile) {}
    ~RunCleanup()
    {
        if (::access(packerFile_.c_str(), F_OK) == 0)
            std::remove(packerFile_.c_str());
    }

private:
    const std::string& packerFile_;
};

}  // namespace

bool TVynServ::RunBackups(std::uint16_t hour)
{
    bool result = false;
    if (::access(IniFile.c_str(), F_OK) != 0) {
        AddLog("Not INI file!");
        return false;
    }

    RunCleanup cleanup(PackerFile);
    vyn::PrivateProfile settings(IniFile);
    ServerName.clear();

    DestDir = settings.readString("Sets", "DestDir", "");
    MirrorDir = settings.readString("Sets", "MirrorDestDir", "");
    FBBackPath = settings.readString("Sets", "FB_BackPath", "");
    NetBackDir = settings.readString("Sets", "Net_BackDir", "");
    PackBest = flagValue(settings.readString("Sets", "PackBest", ""));
    PackTest = flagValue(settings.readString("Sets", "PackTest", ""));
    const std::uint16_t startHour = hourValue(settings.readString("Sets", "StartHour", "23"), 23);

    if (hour < 24 && hour != startHour)
        return result;

    ServerName = settings.readString("Sets", "ServerName", "127.0.0.1");
    const auto sources = settings.readSectionValues("SourceFiles");

    if (!CheckDirs())
        return result;

    bool allSucceeded = true;
    for (const auto& [database, value] : sources) {
        const SourceEntry entry = splitSourceValue(value);
        // An entry without a password part is tried with an empty password.
        const std::string password = entry.hasPasswordPart ? vyn::passwordFromPart(entry.passwordPart) : std::string();
        if (!BackupBase(database, entry.user, password)) {
            allSucceeded = false;
            break;
        }
    }

    if (!sources.empty() && allSucceeded) {
        settings.writeString("Sets", "LastDate", vyn::shortDateText(vyn::now().date()));
        result = true;
    }
    return result;
}
