#include "core/backup/VynSrv.h"

#include "core/backup/ArchiveStore.h"
#include "core/backup/RunSettings.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreNames.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramPaths.h"

#include <QDir>

#include <cstdio>

namespace vyn {

int PackTimeout = 0;
TVynServ* VynServ = nullptr;

bool PackFile(const std::string& packerPath, const std::string& backupFile, const std::string& archivePath, bool best,
              bool test)
{
    return PackerRunner(packerPath, std::chrono::seconds(PackTimeout)).pack(backupFile, archivePath, best, test);
}

TVynServ::TVynServ()
    : TimerService(BackupServiceName, BackupServiceName, TimBack),
      TimBack(UnalignedIntervalMs, [this] { TimBackTimer(); })
{
    VynServ = this;
    ServiceCreate();
}

TVynServ::~TVynServ()
{
    if (VynServ == this)
        VynServ = nullptr;
}

void TVynServ::ServiceCreate()
{
    AppDir = executableDirectory();
    IniFile = AppDir + SettingsFileName;
    LogFile = AppDir + LogFileName;
    PackTimeout = 3000;
    TempDir = includeTrailingPathDelimiter(GetTempDir());
    PackerFile = TempDir + "~r.tmp";
}

ControlProc TVynServ::GetControlProc() { return forwardControlsTo<VynServ>(); }

std::string TVynServ::GetTempDir()
{
    // The system's answer fits a buffer of 260 characters; a longer one is not taken.
    constexpr size_t MaxPath = 260;
    const std::string temporary = QDir::tempPath().toStdString();
    if (temporary.empty() || temporary.size() >= MaxPath)
        return {};
    return includeTrailingPathDelimiter(temporary);
}

void TVynServ::TimBackTimer()
{
    const QTime time = now().time();
    if (alignToTheHour(TimBack, time))
        RunBackups(static_cast<std::uint16_t>(time.hour()));
}

void TVynServ::AddLog(const std::string& message) { ActivityLog(LogFile).add(message); }

namespace {

// Whatever way a run ends, its store and the written-out packer do not outlive it.
class RunCleanup {
public:
    RunCleanup(std::unique_ptr<ArchiveStore>& store, const std::string& packerFile)
        : store_(store), packerFile_(packerFile)
    {}
    ~RunCleanup()
    {
        store_.reset();
        if (fileExists(packerFile_))
            std::remove(packerFile_.c_str());
    }

private:
    std::unique_ptr<ArchiveStore>& store_;
    const std::string& packerFile_;
};

}  // namespace

bool TVynServ::RunBackups(std::uint16_t hour)
{
    if (!fileExists(IniFile)) {
        AddLog("Not INI file!");
        return false;
    }
    RunCleanup cleanup(store_, PackerFile);
    PrivateProfile settingsFile(IniFile);
    ServerName.clear();

    const RunSettings settings = RunSettings::read(settingsFile);
    DestDir = settings.destDir;
    MirrorDir = settings.mirrorDir;
    FBBackPath = settings.fbBackPath;
    NetBackDir = settings.netBackDir;
    PackBest = settings.packBest;
    PackTest = settings.packTest;
    if (hour < 24 && hour != settings.startHour)
        return false;

    const RunSources sources = RunSources::read(settingsFile);
    ServerName = sources.serverName;
    store_ = std::make_unique<ArchiveStore>(
        settings, sources.serverName, TempDir, ActivityLog(LogFile),
        PackerRunner(PackerFile, std::chrono::seconds(PackTimeout)),
        [this](const std::string& server, const std::string& user, const std::string& password,
               const std::string& database,
               const std::string& backupFile) { return ServerBackup(server, user, password, database, backupFile); });
    if (!CheckDirs())
        return false;

    for (const auto& [database, value] : sources.entries) {
        const Credentials credentials = credentialsOf(value);
        if (!BackupBase(database, credentials.user, credentials.password))
            return false;
    }
    if (sources.entries.empty())
        return false;
    settingsFile.writeString(settings::SetsSection, settings::LastDateKey, shortDateText(now().date()));
    return true;
}

bool TVynServ::CheckDirs()
{
    if (!store_->prepare())
        return false;
    const StoreLayout& layout = store_->layout();
    DestDir = layout.root();
    MirrorDir = layout.mirrorDir();
    DaysDir = layout.daysDir();
    WeeksDir = layout.weeksDir();
    MonthsDir = layout.monthsDir();

    if (!ExtractPacker()) {
        AddLog("Packer not found!");
        return false;
    }
    return true;
}

bool TVynServ::BackupBase(const std::string& database, const std::string& user, const std::string& password)
{
    FBBackPath = store_->serverBackupDir();
    return store_->backUp(database, user, password);
}

bool TVynServ::ServerBackup(const std::string& serverName, const std::string& user, const std::string& password,
                            const std::string& databasePath, const std::string& backupFilePath)
{
    return backUpOnServer(serverName, user, password, databasePath, backupFilePath);
}

bool TVynServ::ExtractPacker()
{
    PackerRunner(PackerFile, std::chrono::seconds(PackTimeout)).writeOut(carriedPacker());
    return fileExists(PackerFile);
}

}  // namespace vyn
