#pragma once
#include "core/Shared.h"
#include "core/backup/RunReport.h"
#include "core/backup/RunState.h"
#include "core/backup/RunWaits.h"
#include "core/guard/AlertMail.h"
#include "platform/StopSignals.h"
#include "platform/Timer.h"
#include "platform/service/TimerService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

class ArchiveStore;
struct RunSettings;
class TVynServ;

// Time limit of one packer run, in seconds.
extern int PackTimeout;
// The process's backup module, set when the program creates it.
extern TVynServ* VynServ;

// Runs the packer on one backup file into the archive, hidden and within PackTimeout; true
// when it ended in time, reported success and left an archive newer than before.
bool PackFile(const std::string& packerPath, const std::string& backupFile, const std::string& archivePath, bool best,
              bool test);

// The backup service "VynServ": owns the hourly timer and runs the backups of every configured
// database at the start hour (or at once, when asked with an hour of 24 or more).
//
// A run flows one way: RunBackups takes the run lock (one run at a time, also across the
// programs), reads the settings once (RunSettings), creates the run's private directory below
// TempDir and hands all of it to the run's archive store, which computes the store's layout
// once; CheckDirs and BackupBase work through that store. The public fields record what the
// current or last run read and prepared; the run never reads them back, except TempDir, which
// creation sets. PackerFile is "~r.tmp" in the run's directory, set when a run begins.
class TVynServ : public TimerService {
public:
    TVynServ();
    ~TVynServ() override;

    // The creation handler: the paths of the settings file, the log, the temporary directory
    // and the packer.
    void ServiceCreate();
    ControlProc GetControlProc() override;

    // The hourly tick: aligns itself once to the top of the hour, then runs every hour.
    void TimBackTimer();

    // One backup run. Hours 0 to 23 run only at the configured start hour; 24 and above
    // force the run. True only when the run took place and every database succeeded, which
    // also records today as LastDate. A run that finds another one going logs that it waits
    // and waits for it. Errors that end a run (settings not writable at the LastDate write, an
    // hour out of range, a password part that cannot be turned back, the client library
    // missing, a stop: RunStopped) leave it as vyn::Error after the clean-up, their text also
    // in the log where the log can be written.
    bool RunBackups(std::uint16_t hour);

    // Appends one entry to the activity log.
    void AddLog(const std::string& message);

    // The system's temporary directory with trailing separator, or the empty text.
    std::string GetTempDir();

    // The store of the current run: make sure of its directories and write out the packer,
    // and back up one database into it. Each logs the reason of a failure.
    virtual bool CheckDirs();
    virtual bool BackupBase(const std::string& database, const std::string& user, const std::string& password);

    // The server-side backup of one database into a backup file on the server's side.
    bool ServerBackup(const std::string& serverName, const std::string& user, const std::string& password,
                      const std::string& databasePath, const std::string& backupFilePath);

    // Writes the carried packer out to PackerFile; true when the file is there afterwards.
    virtual bool ExtractPacker();

    // Asked about every 100 ms while a run waits (for the run lock, the server, the packer);
    // the run goes on while it answers true and ends with RunStopped when it answers false.
    // By default it answers false once SIGINT or SIGTERM has arrived. The settings window
    // keeps itself painted here and offers to cancel the wait for the run lock.
    std::function<bool(RunWait)> WhileRunWaits = [](RunWait) { return !stopRequested(); };

    // The runs that follow back up only the database named by its [SourceFiles] key (letter
    // case aside), its file name or the base of its archive names ("SALES"), exactly as a whole
    // run backs it up; they leave LastDate and the run's own outcome in the state file as they
    // were, those being a whole run's. A name no entry has fails the run with that reason.
    // Empty: every database, as usual.
    void backUpOnly(std::string database) { onlyDatabase_ = std::move(database); }

    Timer TimBack;
    // Sends the mail of a run that failed, through the guard's mail code.
    AlertMailer FailureMailer;

    std::string AppDir;
    std::string PackerFile;
    std::string DaysDir;
    std::string WeeksDir;
    std::string MonthsDir;
    std::string TempDir;
    std::string ServerName;
    std::string DestDir;
    std::string MirrorDir;
    std::string FBBackPath;
    std::string NetBackDir;
    bool PackBest = false;
    bool PackTest = false;

private:
    // What the current or last run did: whether it took place, the databases the settings
    // name, its reports, its failure lines and where its metrics go.
    struct RunRecord {
        bool tookPlace = false;
        std::vector<std::string> databases;
        std::vector<DatabaseReport> reports;
        std::vector<std::string> failureLines;
        std::string metricsFile;
        // Whether this run's account keeps the monitoring state and the metrics.
        bool keepsMonitoring = false;
    };

    bool runIfDue(std::uint16_t hour);
    // Lines for the log while the log itself may be what fails.
    void logAsFarAsItGoes(const std::vector<std::string>& lines);
    // A failure of the run itself: logged, and kept for the failure mail.
    void logFailure(const std::string& message);
    // After each database: its report into the state file.
    void recordState(const DatabaseReport& report);
    // After a run that took place: its outcome into the state file, its metrics, and the failure
    // mail when it did not succeed.
    void finishRun(bool succeeded);
    // The run's outcome as the state file keeps it: now, and its first failure with the reason.
    RunOutcome runOutcome(bool succeeded) const;
    // After a failed database: one line that names the databases from the first index on, which
    // the run does not try.
    void logNotTried(const std::vector<std::pair<std::string, std::string>>& entries, size_t first);
    void recordSettings(const RunSettings& settings);

    std::unique_ptr<ArchiveStore> store_;
    RunRecord run_;
    std::string onlyDatabase_;
    // The monitoring state's file, set by the creation handler.
    std::string stateFile_;
};

}  // namespace vyn
