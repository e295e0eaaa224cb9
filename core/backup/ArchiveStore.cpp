#include "core/backup/ArchiveStore.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"

#include <cstdio>
#include <sys/stat.h>

namespace vyn {

ArchiveStore::ArchiveStore(const RunSettings& settings, std::string serverName, std::string workDir, ActivityLog log,
                           PackerRunner packer, WaitHook whileWaiting)
    : settings_(settings),
      serverName_(std::move(serverName)),
      workDir_(std::move(workDir)),
      layout_(settings.destDir, settings.mirrorDir),
      serverBackupDir_(withServerSeparator(settings.fbBackPath)),
      log_(std::move(log)),
      packer_(std::move(packer)),
      whileWaiting_(std::move(whileWaiting))
{}

std::string ArchiveStore::pendingName(const std::string& slot) { return slot + ".part"; }

bool ArchiveStore::prepare() const
{
    for (const StoreDirectory& directory : layout_.directories()) {
        if (!directoryExists(directory.path) && !createDirectory(directory.path)) {
            log_.add(directory.failurePrefix + directory.path + " not exists");
            return false;
        }
    }
    return true;
}

bool ArchiveStore::clearStale(const std::string& path) const
{
    if (fileExists(path) && !deleteFile(path)) {
        log_.add("Cannot delete " + path);
        return false;
    }
    return true;
}

bool ArchiveStore::replaceByCopy(const std::string& source, const std::string& slot) const
{
    const std::string pending = pendingName(slot);
    deleteFile(pending);
    return copyFile(source, slot, 0600, pending);
}

bool ArchiveStore::backUp(const std::string& database, const std::string& user, const std::string& password) const
{
    const StoreCalendar calendar = StoreCalendar::of(now().date());
    const std::string DbName = databaseFileName(database);
    const std::string BackupName = backupFileName(DbName);
    const std::string baseName = archiveBaseName(BackupName);
    const std::string LocalBackupPath = settings_.netBackDir.empty()
                                            ? workDir_ + BackupName
                                            : includeTrailingPathDelimiter(settings_.netBackDir) + BackupName;
    const std::string TempBackupPath = workDir_ + BackupName;
    const SlotPaths archives = layout_.slotsFor(calendar, baseName);

    // Slots are never emptied beforehand: each is replaced only by a complete new archive, so
    // what has to go first are stale pending files of an earlier, interrupted run.
    if (!archives.mirror.empty() && !clearStale(pendingName(archives.mirror)))
        return false;
    if (!clearStale(LocalBackupPath))
        return false;
    const std::string dayPending = pendingName(archives.day);
    if (!clearStale(dayPending))
        return false;

    log_.add("Start backup " + DbName);

    const std::string ServerBackupPath = (serverBackupDir_.empty() ? workDir_ : serverBackupDir_) + BackupName;
    switch (backUpOnServer(serverName_, user, password, database, ServerBackupPath, settings_.serverBackupTimeout,
                           [this] { return whileWaiting_(RunWait::Server); })) {
    case ServerBackupResult::Done:
        break;
    case ServerBackupResult::Stopped:
        throw RunStopped("Backup run stopped during the backup of " + DbName);
    case ServerBackupResult::TimedOut:
        log_.add("Backup of " + databaseNameInError(database) + " error!");
        log_.add(format("The server did not finish the backup within %lld s",
                        static_cast<long long>(settings_.serverBackupTimeout.count())));
        return false;
    case ServerBackupResult::Failed:
        log_.add("Backup of " + databaseNameInError(database) + " error!");
        return false;
    }
    if (!fileExists(LocalBackupPath)) {
        log_.add("File " + LocalBackupPath + " not exists!");
        return false;
    }

    std::string backupFile = LocalBackupPath;
    if (LocalBackupPath != TempBackupPath) {
        if (!copyFile(LocalBackupPath, TempBackupPath, 0600)) {
            log_.add("File " + LocalBackupPath + " not copied to TempDir!");
            return false;
        }
        if (!deleteFile(LocalBackupPath)) {
            log_.add("Cannot delete " + LocalBackupPath);
            return false;
        }
        backupFile = TempBackupPath;
    }

    log_.add("Start pack " + BackupName);
    if (!packer_.pack(backupFile, dayPending, settings_.packBest, settings_.packTest,
                      [this] { return whileWaiting_(RunWait::Packer); })) {
        log_.add("Pack of " + BackupName + " error!");
        return false;
    }
    if (!fileExists(dayPending)) {
        log_.add("File " + archives.day + " not exists!");
        return false;
    }
    ::chmod(dayPending.c_str(), 0600);
    if (std::rename(dayPending.c_str(), archives.day.c_str()) != 0) {
        log_.add("Cannot replace " + archives.day);
        return false;
    }

    if (calendar.dayOfWeek == 7 && !replaceByCopy(archives.day, archives.week)) {
        log_.add("File week " + archives.week + " not copied!");
        return false;
    }
    if (calendar.isMonthEnd && !replaceByCopy(archives.day, archives.month)) {
        log_.add("File month " + archives.month + " not copied!");
        return false;
    }
    if (!archives.mirror.empty() && !replaceByCopy(archives.day, archives.mirror)) {
        log_.add("File mirror " + archives.mirror + " not copied!");
        return false;
    }

    log_.add("Back and Pack " + baseName + " success!");
    deleteFile(backupFile);
    return true;
}

}  // namespace vyn
