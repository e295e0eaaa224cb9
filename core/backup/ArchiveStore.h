#pragma once
#include "core/backup/ActivityLog.h"
#include "core/backup/PackerRunner.h"
#include "core/backup/RunSettings.h"
#include "core/backup/RunWaits.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreLayout.h"

#include <functional>
#include <string>

namespace vyn {

// The archive store of one run: prepares its directories, and backs up one database after
// the other into its day, week, month and mirror slots. Every step and every failure is one
// line of the activity log; a failure ends the operation with false.
//
// A slot is only ever replaced by a complete archive: the new one is written under the slot's
// pending name (pendingName) in the slot's directory and renamed over the slot when whole, so
// a failed or killed run leaves the previous archive of every slot in place.
class ArchiveStore {
public:
    // Asked while the run waits for the server or the packer.
    using WaitHook = std::function<bool(RunWait)>;

    // workDir: the run's private directory (with its trailing separator), where backup files
    // are taken and packed, and where a local server writes them.
    ArchiveStore(const RunSettings& settings, std::string serverName, std::string workDir, ActivityLog log,
                 PackerRunner packer, WaitHook whileWaiting);

    const StoreLayout& layout() const { return layout_; }
    // The server's backup directory with the separator rule applied.
    const std::string& serverBackupDir() const { return serverBackupDir_; }

    // Makes sure of the root, the mirror and the three stores, creating one level where one is
    // missing. Logs "Dir <path> not exists" or "MirrorDir <path> not exists" for the first that
    // cannot be made.
    bool prepare() const;

    // The whole pipeline for one database: the server writes the backup file, which is taken
    // into the temporary directory, packed into the day slot and copied into the week slot on
    // Sundays, the month slot on a month's last day and the mirror slot. Raises RunStopped when
    // the wait hook answers false during the server backup or the packing.
    bool backUp(const std::string& database, const std::string& user, const std::string& password) const;

    // The name under which a slot's new content is written before it replaces the slot.
    static std::string pendingName(const std::string& slot);

private:
    bool clearStale(const std::string& path) const;
    bool replaceByCopy(const std::string& source, const std::string& slot) const;

    RunSettings settings_;
    std::string serverName_;
    std::string workDir_;
    StoreLayout layout_;
    std::string serverBackupDir_;
    ActivityLog log_;
    PackerRunner packer_;
    WaitHook whileWaiting_;
};

}  // namespace vyn
