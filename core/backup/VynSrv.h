#pragma once
#include "Service.h"
#include "Timer.h"

#include <cstdint>
#include <string>

class TVynServ;

// Full path of the activity log: the executable's directory followed by "Log.txt".
extern std::string LogFile;
// Time limit of one packer run, in seconds.
extern int PackTimeout;
// The process's backup module, set when the program creates it.
extern TVynServ* VynServ;

// Runs the packer on one backup file into the archive, hidden and within PackTimeout; true
// when it ended in time, reported success and left an archive newer than before.
bool PackFile(const std::string& packerPath, const std::string& backupFile, const std::string& archivePath, bool best,
              bool test);

// The backup service: owns the hourly timer, holds the paths and settings of a run, and
// runs the backups of every configured database.
class TVynServ : public vyn::TService {
public:
    TVynServ();
    ~TVynServ() override;
    TVynServ(const TVynServ&) = delete;
    TVynServ& operator=(const TVynServ&) = delete;

    static constexpr const char* ServiceName = "VynServ";

    // Service handlers.
    void ServiceCreate();
    void ServiceStart(bool& started) override;
    void ServiceStop(bool& stopped) override;
    void ServiceShutdown() override;
    void ServiceExecute() override;
    vyn::ControlProc GetControlProc() override;

    // The hourly tick.
    void TimBackTimer();

    // One backup run. Hours 0 to 23 run only at the configured start hour; 24 and above
    // force the run. True only when the run took place and every database succeeded.
    bool RunBackups(std::uint16_t hour);

    // Appends one entry to the activity log.
    void AddLog(const std::string& message);

    // The system's temporary directory with trailing separator, or the empty text.
    std::string GetTempDir();

    // Store operations of a run: prepare the store directories and the packer, and back up
    // one database into the store. Each logs the reason of a failure.
    virtual bool CheckDirs();
    virtual bool BackupBase(const std::string& database, const std::string& user, const std::string& password);

    // Has the server's service manager back up one database into a backup file on the
    // server's side, reading the backup's output to its end. False on every error of the
    // services interface; raises vyn::Error when the database client library cannot be loaded.
    bool ServerBackup(const std::string& serverName, const std::string& user, const std::string& password,
                      const std::string& databasePath, const std::string& backupFilePath);

    // Writes the carried packer out to PackerFile; true when the file is there afterwards.
    virtual bool ExtractPacker();

    vyn::Timer TimBack;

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
};
