#include "core/backup/VynSrv.h"

#include "core/backup/ArchiveStore.h"
#include "core/backup/RunDirectory.h"
#include "core/backup/RunLock.h"
#include "core/backup/RunSettings.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreNames.h"
#include "core/settings/Settings.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/ProgramPaths.h"

#include <QDir>

namespace vyn {

int PackTimeout = 0;
TVynServ* VynServ = nullptr;

bool PackFile(const std::string& packerPath, const std::string& backupFile, const std::string& archivePath, bool best,
              bool test)
{
    return PackerRunner(packerPath, std::chrono::seconds(PackTimeout)).pack(backupFile, archivePath, best, test).packed;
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
    const DataDirectories data = dataDirectoriesFor(AppDir);
    IniFile = data.settings + SettingsFileName;
    LogFile = data.log + LogFileName;
    PackTimeout = std::stoi(settingDefinition(Setting::PackTimeout).defaultText);
    TempDir = includeTrailingPathDelimiter(GetTempDir());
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

// The local database server's account (Debian's Firebird server runs as this user): it may
// write the backup file into a run's directory.
constexpr const char* LocalServerAccount = "firebird";

// Whatever way a run ends, its store goes before its directory, which takes the written-out
// packer and the backup files with it.
class StoreOfTheRun {
public:
    explicit StoreOfTheRun(std::unique_ptr<ArchiveStore>& store) : store_(store) {}
    ~StoreOfTheRun() { store_.reset(); }

private:
    std::unique_ptr<ArchiveStore>& store_;
};

}  // namespace

bool TVynServ::RunBackups(std::uint16_t hour)
{
    if (!fileExists(IniFile)) {
        AddLog("Not INI file!");
        return false;
    }
    try {
        return runIfDue(hour);
    } catch (const std::exception& error) {
        // The reason of a run that ends early belongs in the log as well; when the log itself
        // is what failed, the error goes on alone.
        try {
            AddLog(error.what());
            if (const auto* platformError = dynamic_cast<const Error*>(&error);
                platformError && !platformError->reason().empty())
                AddLog("Reason: " + platformError->reason());
        } catch (const std::exception&) {}
        throw;
    }
}

bool TVynServ::runIfDue(std::uint16_t hour)
{
    RunDirectory::removeStale(TempDir);
    Settings settingsFile = Settings::read(IniFile);
    ServerName.clear();

    RunSettings settings = RunSettings::read(settingsFile);
    recordSettings(settings);
    if (hour < 24 && hour != settings.startHour)
        return false;

    const RunLock lock = RunLock::acquire(
        extractFilePath(IniFile) + RunLockFileName, [this] { AddLog("Waiting for another backup run to end"); },
        [this] { return WhileRunWaits(RunWait::RunLock); });
    if (!lock.held())
        throw RunStopped("Backup run stopped while waiting for another run");
    // What the other run's owner saved meanwhile counts.
    if (lock.waited()) {
        settingsFile = Settings::read(IniFile);
        settings = RunSettings::read(settingsFile);
        recordSettings(settings);
    }

    // A local server writes the backup file into the run's directory: its account gets access
    // to the folder it writes. A server that writes elsewhere (FB_BackPath) gets none.
    const RunDirectory runDirectory =
        RunDirectory::create(TempDir, settings.fbBackPath.empty() ? LocalServerAccount : "");
    PackerFile = runDirectory.path() + "~r.tmp";

    const RunSources sources = RunSources::read(settingsFile);
    ServerName = sources.serverName;
    const StoreOfTheRun storeOfTheRun(store_);
    store_ = std::make_unique<ArchiveStore>(settings, sources.serverName, runDirectory, ActivityLog(LogFile),
                                            PackerRunner(PackerFile, settings.packTimeout),
                                            [this](RunWait what) { return WhileRunWaits(what); });
    if (!CheckDirs())
        return false;
    if (sources.entries.empty()) {
        AddLog("No database to back up: [SourceFiles] in " + IniFile + " is empty or missing");
        return false;
    }

    for (size_t index = 0; index < sources.entries.size(); ++index) {
        const auto& [database, value] = sources.entries[index];
        const Credentials credentials = credentialsOf(value);
        if (!BackupBase(database, credentials.user, credentials.password)) {
            logNotTried(sources.entries, index + 1);
            return false;
        }
    }
    SettingsChange().set(Setting::LastDate, shortDateText(now().date())).apply(IniFile);
    return true;
}

void TVynServ::logNotTried(const std::vector<std::pair<std::string, std::string>>& entries, size_t first)
{
    if (first == entries.size())
        return;
    std::string names;
    for (size_t index = first; index < entries.size(); ++index)
        names += (names.empty() ? "" : ", ") + databaseFileName(entries[index].first);
    AddLog("Not tried after the failure: " + names);
}

void TVynServ::recordSettings(const RunSettings& settings)
{
    DestDir = settings.destDir;
    MirrorDir = settings.mirrorDir;
    FBBackPath = settings.fbBackPath;
    NetBackDir = settings.netBackDir;
    PackBest = settings.packBest;
    PackTest = settings.packTest;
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
    return backUpOnServer(serverName, user, password, databasePath, backupFilePath,
                          std::chrono::seconds(std::stoi(settingDefinition(Setting::ServerBackupTimeout).defaultText)),
                          [this] { return WhileRunWaits(RunWait::Server); })
               .result == ServerBackupResult::Done;
}

bool TVynServ::ExtractPacker()
{
    PackerRunner(PackerFile, std::chrono::seconds(PackTimeout)).writeOut(carriedPacker());
    return fileExists(PackerFile);
}

}  // namespace vyn
