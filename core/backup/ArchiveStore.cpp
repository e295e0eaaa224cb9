// Preparing the archive store and backing up one database into its slots.
#include "VynSrv.h"

#include "Clock.h"
#include "ProgramPaths.h"
#include "StoreFiles.h"
#include "StoreNames.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

bool ensureDirectory(const std::string& path) { return directoryExists(path) || createDirectory(path); }

}  // namespace

bool TVynServ::CheckDirs()
{
    if (!ensureDirectory(DestDir)) {
        AddLog("Dir " + DestDir + " not exists");
        return false;
    }
    DestDir = vyn::includeTrailingPathDelimiter(DestDir);

    if (!MirrorDir.empty()) {
        if (!ensureDirectory(MirrorDir)) {
            AddLog("MirrorDir " + MirrorDir + " not exists");
            return false;
        }
        MirrorDir = vyn::includeTrailingPathDelimiter(MirrorDir);
    }

    for (auto [field, name] : {std::pair{&DaysDir, "Days"}, {&WeeksDir, "Weeks"}, {&MonthsDir, "Months"}}) {
        *field = DestDir + name;
        if (!ensureDirectory(*field)) {
            AddLog("Dir " + *field + " not exists");
            return false;
        }
        *field = vyn::includeTrailingPathDelimiter(*field);
    }

    if (!ExtractPacker()) {
        AddLog("Packer not found!");
        return false;
    }
    return true;
}

bool TVynServ::BackupBase(const std::string& database, const std::string& user, const std::string& password)
{
    const StoreCalendar calendar = StoreCalendar::of(vyn::now().date());

    const std::string DbName = databaseFileName(database);
    const std::string BackupName = backupFileName(DbName);
    const std::string baseName = archiveBaseName(BackupName);
    const std::string LocalBackupPath =
        NetBackDir.empty() ? TempDir + BackupName : vyn::includeTrailingPathDelimiter(NetBackDir) + BackupName;
    const std::string TempBackupPath = TempDir + BackupName;
    const std::string DayArchive = DaysDir + calendar.dayText() + baseName + ".rar";
    const std::string WeekArchive = WeeksDir + calendar.weekText() + baseName + ".rar";
    const std::string MonthArchive = MonthsDir + calendar.monthText() + baseName + ".rar";
    const std::string MirrorArchive =
        MirrorDir.empty() ? std::string() : MirrorDir + calendar.dayText() + baseName + ".rar";

    // Slots are never emptied beforehand: each is replaced only by a complete new archive, so
    // what has to go first are stale pending files of an earlier, interrupted run.
    auto clearStale = [this](const std::string& path) {
        if (fileExists(path) && !deleteFile(path)) {
            AddLog("Cannot delete " + path);
            return false;
        }
        return true;
    };
    if (!MirrorArchive.empty() && !clearStale(pendingName(MirrorArchive)))
        return false;
    if (!clearStale(LocalBackupPath))
        return false;
    const std::string DayPending = pendingName(DayArchive);
    if (!clearStale(DayPending))
        return false;

    AddLog("Start backup " + DbName);

    FBBackPath = withServerSeparator(FBBackPath);
    const std::string ServerBackupPath = (FBBackPath.empty() ? TempDir : FBBackPath) + BackupName;

    if (!ServerBackup(ServerName, user, password, database, ServerBackupPath)) {
        AddLog("Backup of " + databaseNameInError(database) + " error!");
        return false;
    }
    if (!fileExists(LocalBackupPath)) {
        AddLog("File " + LocalBackupPath + " not exists!");
        return false;
    }

    std::string backupFile = LocalBackupPath;
    if (LocalBackupPath != TempBackupPath) {
        if (!copyFilePrivately(LocalBackupPath, TempBackupPath)) {
            AddLog("File " + LocalBackupPath + " not copied to TempDir!");
            return false;
        }
        if (!deleteFile(LocalBackupPath)) {
            AddLog("Cannot delete " + LocalBackupPath);
            return false;
        }
        backupFile = TempBackupPath;
    } else {
        // The server wrote straight into the shared temporary directory.
        ::chmod(backupFile.c_str(), 0600);
    }

    AddLog("Start pack " + BackupName);
    if (!PackFile(PackerFile, backupFile, DayPending, PackBest, PackTest)) {
        AddLog("Pack of " + BackupName + " error!");
        return false;
    }
    if (!fileExists(DayPending)) {
        AddLog("File " + DayArchive + " not exists!");
        return false;
    }
    ::chmod(DayPending.c_str(), 0600);
    if (std::rename(DayPending.c_str(), DayArchive.c_str()) != 0) {
        AddLog("Cannot replace " + DayArchive);
        return false;
    }

    if (calendar.dayOfWeek == 7 && !replaceSlotByCopy(DayArchive, WeekArchive)) {
        AddLog("File week " + WeekArchive + " not copied!");
        return false;
    }
    if (calendar.isMonthEnd && !replaceSlotByCopy(DayArchive, MonthArchive)) {
        AddLog("File month " + MonthArchive + " not copied!");
        return false;
    }
    if (!MirrorArchive.empty() && !replaceSlotByCopy(DayArchive, MirrorArchive)) {
        AddLog("File mirror " + MirrorArchive + " not copied!");
        return false;
    }

    AddLog("Back and Pack " + baseName + " success!");
    deleteFile(backupFile);
    return true;
}
