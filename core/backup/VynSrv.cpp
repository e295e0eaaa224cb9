#include "core/backup/VynSrv.h"

#include "core/backup/ActivityLog.h"
#include "core/backup/ArchiveStore.h"
#include "core/backup/Metrics.h"
#include "core/backup/RunDirectory.h"
#include "core/backup/RunLock.h"
#include "core/backup/RunSettings.h"
#include "core/backup/RunState.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreNames.h"
#include "core/guard/FailureMail.h"
#include "core/settings/Settings.h"
#include "platform/Account.h"
#include "platform/Administrators.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/ProgramPaths.h"

#include <QDir>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    stateFile_ = stateFilePath(data.state);
    PackTimeout = static_cast<int>(defaultSeconds(Setting::PackTimeout).count());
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

// An error as the log has it: its message, and its reason on the next line where it has one.
std::vector<std::string> errorLines(const std::exception& error)
{
    std::vector<std::string> lines{error.what()};
    if (const auto* platformError = dynamic_cast<const Error*>(&error);
        platformError && !platformError->reason().empty())
        lines.push_back(reasonLine(platformError->reason()));
    return lines;
}

// Whatever way a run ends, its store goes before its directory, which takes the written-out
// packer and the backup files with it; what the store logged of its failures stays.
class StoreOfTheRun {
public:
    StoreOfTheRun(std::unique_ptr<ArchiveStore>& store, std::vector<std::string>& failureLines)
        : store_(store), failureLines_(failureLines)
    {}
    ~StoreOfTheRun()
    {
        if (store_)
            failureLines_.insert(failureLines_.end(), store_->failureLines().begin(), store_->failureLines().end());
        store_.reset();
    }

private:
    std::unique_ptr<ArchiveStore>& store_;
    std::vector<std::string>& failureLines_;
};

// Whether the name, as an operator gives it, names the database of that [SourceFiles] key: the
// key itself (keys compare without regard to letter case), its file name or its archives' base.
bool namesDatabase(const std::string& name, const std::string& key)
{
    const std::string fileName = databaseFileName(key);
    return QString::fromStdString(name).compare(QString::fromStdString(key), Qt::CaseInsensitive) == 0 ||
           name == fileName || name == archiveBaseName(backupFileName(fileName));
}

}  // namespace

bool TVynServ::RunBackups(std::uint16_t hour)
{
    if (!fileExists(IniFile)) {
        struct stat info {};
        const std::string why = ::stat(IniFile.c_str(), &info) == 0 ? "It is a directory" : systemErrorText(errno);
        AddLog("Not INI file!");
        AddLog(reasonLine(IniFile + ": " + why));
        return false;
    }
    run_ = RunRecord();
    bool succeeded = false;
    try {
        succeeded = runIfDue(hour);
    } catch (const std::exception& error) {
        // The reason of a run that ends early belongs in the log as well.
        const std::vector<std::string> lines = errorLines(error);
        run_.failureLines.insert(run_.failureLines.end(), lines.begin(), lines.end());
        logAsFarAsItGoes(lines);
        // A run that was told to stop did not fail.
        if (!dynamic_cast<const RunStopped*>(&error))
            finishRun(false);
        throw;
    }
    finishRun(succeeded);
    return succeeded;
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
    run_.tookPlace = true;
    run_.keepsMonitoring = keepsMonitoringState(::geteuid());
    if (!run_.keepsMonitoring)
        AddLog(format("The monitoring state and the metrics are kept by the runs of the services' account %s; "
                      "this run as %s leaves them as they were",
                      ServicesAccount, accountName(::geteuid()).c_str()));

    const RunLock lock = RunLock::acquire(
        extractFilePath(IniFile) + RunLockFileName, [this] { AddLog(WaitingForAnotherRunText); },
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

    RunSources sources = RunSources::read(settingsFile);
    ServerName = sources.serverName;
    run_.databases = sources.databases();
    run_.metricsFile = settingsFile.text(Setting::MetricsFile);
    const StoreOfTheRun storeOfTheRun(store_, run_.failureLines);
    store_ = std::make_unique<ArchiveStore>(settings, sources.serverName, runDirectory, ActivityLog(LogFile),
                                            PackerRunner(PackerFile, settings.packTimeout),
                                            [this](RunWait what) { return WhileRunWaits(what); });
    if (!CheckDirs())
        return false;
    if (sources.entries.empty()) {
        logFailure("No database to back up: [SourceFiles] in " + IniFile + " is empty or missing");
        return false;
    }
    // Two databases of one file name would overwrite each other's archives in every slot.
    const bool foldsCase = store_->foldsLetterCase();
    if (const std::optional<ArchiveNameClash> clash = findArchiveNameClash(run_.databases, foldsCase)) {
        logFailure(format("The databases %s and %s would be archived under the same name", clash->first.c_str(),
                          clash->second.c_str()));
        logFailure(
            reasonLine(std::string(foldsCase ? "The store's file system does not tell letter case apart, and " : "") +
                       "the second would overwrite the first in every slot: nothing was backed up. Give one "
                       "of the database files another name"));
        return false;
    }

    if (!onlyDatabase_.empty()) {
        const auto chosen = std::find_if(sources.entries.begin(), sources.entries.end(), [this](const auto& entry) {
            return namesDatabase(onlyDatabase_, entry.first);
        });
        if (chosen == sources.entries.end()) {
            logFailure("No database " + onlyDatabase_ + " in [SourceFiles] of " + IniFile);
            logFailure(reasonLine("Name it by its key, its file name or the name of its archives, as the settings "
                                  "list it"));
            return false;
        }
        sources.entries = {*chosen};
    }

    bool anyFailed = false;
    for (size_t index = 0; index < sources.entries.size(); ++index) {
        const auto& [database, value] = sources.entries[index];
        const Credentials credentials = credentialsOf(value);
        const size_t reported = run_.reports.size();
        const bool archived = BackupBase(database, credentials.user, credentials.password);
        if (run_.reports.size() > reported)
            recordState(run_.reports.back());
        anyFailed = anyFailed || !archived;
        // The first failure ends the run, unless every database is to be tried.
        if (!archived && !settings.continueAfterFailure) {
            logNotTried(sources.entries, index + 1);
            return false;
        }
    }
    if (anyFailed)
        return false;
    // A database whose archive is in place but whose restore test failed is not backed up.
    if (std::any_of(run_.reports.begin(), run_.reports.end(), [](const auto& report) { return !report.succeeded; }))
        return false;
    // One database alone says nothing of the others: LastDate is a whole run's.
    if (onlyDatabase_.empty())
        SettingsChange().set(Setting::LastDate, shortDateText(now().date())).apply(IniFile);
    return true;
}

void TVynServ::logAsFarAsItGoes(const std::vector<std::string>& lines)
{
    try {
        for (const std::string& line : lines)
            AddLog(line);
    } catch (const std::exception&) {
        // The log itself is what failed: the error that is being reported goes on alone.
    }
}

void TVynServ::logFailure(const std::string& message)
{
    run_.failureLines.push_back(message);
    AddLog(message);
}

void TVynServ::logNotTried(const std::vector<std::pair<std::string, std::string>>& entries, size_t first)
{
    if (first == entries.size())
        return;
    std::string names;
    for (size_t index = first; index < entries.size(); ++index)
        names += (names.empty() ? "" : ", ") + databaseFileName(entries[index].first);
    logFailure("Not tried after the failure: " + names);
}

void TVynServ::recordState(const DatabaseReport& report)
{
    if (!run_.keepsMonitoring)
        return;
    try {
        recordDatabase(stateFile_, report);
    } catch (const Error& error) {
        // The state serves monitoring; the backups go on without it, and the log says why.
        for (const std::string& line : errorLines(error))
            AddLog(line);
    }
}

void TVynServ::finishRun(bool succeeded)
{
    if (!run_.tookPlace)
        return;
    // Neither the state, the metrics nor the mail may fail or hold up the run: whatever keeps
    // them from going out is said in the log.
    if (run_.keepsMonitoring && onlyDatabase_.empty()) {
        try {
            recordRun(stateFile_, runOutcome(succeeded));
        } catch (const std::exception& error) {
            logAsFarAsItGoes(errorLines(error));
        }
    }
    if (!run_.metricsFile.empty() && run_.keepsMonitoring) {
        try {
            writeMetrics(run_.metricsFile, metricsText(readRunState(stateFile_), run_.databases));
        } catch (const std::exception& error) {
            logAsFarAsItGoes(errorLines(error));
        }
    }
    if (succeeded)
        return;
    try {
        const Settings settingsFile = Settings::read(IniFile);
        const std::string host = settingsFile.text(Setting::MailHost);
        const std::string to = settingsFile.text(Setting::MailTo);
        if (host.empty() || to.empty() || !settingsFile.flag(Setting::MailOnFailure))
            return;
        const auto failed = std::find_if(run_.reports.begin(), run_.reports.end(),
                                         [](const auto& report) { return !report.succeeded; });
        const FailureMail mail = failureMail(
            QSysInfo::machineHostName().toStdString(),
            failed == run_.reports.end() ? std::string() : databaseFileName(failed->database), run_.failureLines);
        FailureMailer.SendMailOrRaise(host, to, mail.subject, mail.body);
        AddLog("Failure mail sent to " + to);
    } catch (const std::exception& error) {
        logAsFarAsItGoes(errorLines(Error("The failure mail could not be sent", error.what())));
    }
}

RunOutcome TVynServ::runOutcome(bool succeeded) const
{
    RunOutcome outcome{now(), succeeded, {}, {}};
    if (succeeded || run_.failureLines.empty())
        return outcome;
    // The first failure, and its reason when the next line gives one.
    outcome.failure = run_.failureLines.front();
    static const std::string ReasonPrefix = reasonLine("");
    if (run_.failureLines.size() > 1 && run_.failureLines[1].starts_with(ReasonPrefix))
        outcome.reason = run_.failureLines[1].substr(ReasonPrefix.size());
    return outcome;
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
        AddLog(reasonLine(PackerFile + " is not there after the carried packer was written out"));
        return false;
    }
    return true;
}

bool TVynServ::BackupBase(const std::string& database, const std::string& user, const std::string& password)
{
    FBBackPath = store_->serverBackupDir();
    run_.reports.emplace_back();
    return store_->backUp(database, user, password, run_.reports.back());
}

bool TVynServ::ServerBackup(const std::string& serverName, const std::string& user, const std::string& password,
                            const std::string& databasePath, const std::string& backupFilePath)
{
    return backUpOnServer({serverName, user, password}, databasePath, backupFilePath,
                          defaultSeconds(Setting::ServerBackupTimeout),
                          [this] { return WhileRunWaits(RunWait::Server); })
               .result == ServiceResult::Done;
}

bool TVynServ::ExtractPacker()
{
    PackerRunner(PackerFile, std::chrono::seconds(PackTimeout)).writeOut(carriedPacker());
    return fileExists(PackerFile);
}

}  // namespace vyn
