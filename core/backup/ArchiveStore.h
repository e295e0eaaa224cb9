#pragma once
#include "core/backup/ActivityLog.h"
#include "core/backup/PackerRunner.h"
#include "core/backup/RunReport.h"
#include "core/backup/RunSettings.h"
#include "core/backup/RunWaits.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreLayout.h"
#include "platform/Directory.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyn {

class RestoreTest;
class RunDirectory;

// The archive store of one run: prepares its directories, and backs up one database after
// the other into its day, week, month and mirror slots. Every step and every failure is one
// line of the activity log, and every failure one more line with its reason ("Reason: ...");
// a failure ends the operation with false.
//
// The store's directories may be written by every administrator, and Net_BackDir by whoever
// the share lets: each is opened once and every name in it is used relative to it, never
// through a symbolic link; what the run takes from there is checked through its descriptor.
// The packer works in the run's private directory only, and its archive is copied into the
// slots from there.
//
// A slot is only ever replaced by a complete archive: the new one is written under the slot's
// pending name (pendingName) in the slot's directory and renamed over the slot when whole, so
// a failed or killed run leaves the previous archive of every slot in place.
class ArchiveStore {
public:
    // Asked while the run waits for the server or the packer.
    using WaitHook = std::function<bool(RunWait)>;

    // run: the run's private directory, where backup files are taken and packed, and where a
    // local server writes them; it outlives the store. Every archive is encrypted with the
    // settings' archive password when there is one; raises what plainArchivePassword raises.
    ArchiveStore(const RunSettings& settings, std::string serverName, const RunDirectory& run, ActivityLog log,
                 PackerRunner packer, WaitHook whileWaiting);

    const StoreLayout& layout() const { return layout_; }
    // The server's backup directory with the separator rule applied.
    const std::string& serverBackupDir() const { return serverBackupDir_; }

    // Makes sure of the root, the mirror and the three stores, creating one level where one is
    // missing (for the administrators' group). Logs "Dir <path> not exists" or
    // "MirrorDir <path> not exists" and the reason for the first that cannot be opened. Removes
    // what interrupted runs left in the stores and on the share and says so.
    bool prepare();
    // Whether a directory of the prepared store (a store or the mirror) is on a file system
    // that does not tell letter case apart in names.
    bool foldsLetterCase() const;

    // The whole pipeline for one database: the server writes the backup file, which is taken
    // into the run's directory, packed there and copied into the day slot, the week slot on
    // Sundays, the month slot on a month's last day and the mirror slot. With TestRestore, the
    // server restores the backup file into a scratch database and validates it while the
    // packer packs; a failed test is logged and leaves the archive in place, but the database
    // does not count as backed up (report.succeeded). True when the archive is in every slot
    // the day calls for. The report tells what came of each step. Raises RunStopped when the
    // wait hook answers false during the server backup, the packing or the restore test.
    bool backUp(const std::string& database, const std::string& user, const std::string& password,
                DatabaseReport& report) const;

    // The failure messages this store logged, each followed by its reason line, in order.
    const std::vector<std::string>& failureLines() const { return failureLines_; }

    // The name under which a slot's new content is written before it replaces the slot.
    static std::string pendingName(const std::string& slot);

private:
    struct Source;

    bool failed(const std::string& message, const std::string& reason) const;
    // Removes the regular files of the names an interrupted run leaves (pending copies and
    // packer archives in a store, scratch databases on the share), each with a line in the log.
    void removeLeftovers(const Directory& directory, bool (*isLeftover)(const std::string&)) const;
    bool clearStale(const Directory& directory, const std::string& name) const;
    // Takes the backup file from where the server wrote it into the run's directory; one on the
    // share is removed there, unless keepOnShare (a restore test still reads it). The file as it
    // was found, open; nothing, with the failure logged, when it could not be taken.
    std::optional<FileDescriptor> takeBackupFile(const Source& source, const std::string& name, bool keepOnShare) const;
    bool removeFromShare(const Source& source, const std::string& name, int fd) const;
    // Copies the archive into the day slot and, as the day calls for, the week, month and
    // mirror slots; logs the first failure.
    bool placeInSlots(int archive, const StoreCalendar& calendar, const SlotPaths& archives) const;
    // Waits for the restore test's end and logs its result; true when it passed.
    bool takeRestoreTest(RestoreTest& test, const std::string& DbName, DatabaseReport& report) const;
    // Copies the archive into the slot through its pending name; empty when done, else why not.
    std::string placeArchive(int archive, const Directory& directory, const std::string& slot) const;

    RunSettings settings_;
    std::string serverName_;
    const RunDirectory& run_;
    StoreLayout layout_;
    std::string serverBackupDir_;
    ActivityLog log_;
    PackerRunner packer_;
    WaitHook whileWaiting_;
    // In the clear, for the packer; empty: archives are not encrypted.
    std::string archivePassword_;
    // Held once prepare has opened them.
    std::optional<Directory> days_, weeks_, months_, mirror_;
    // The report of the database being backed up, while it is.
    mutable DatabaseReport* report_ = nullptr;
    mutable std::vector<std::string> failureLines_;
    // Net_BackDir when one is set, or why it cannot be opened.
    std::optional<Directory> share_;
    std::string shareProblem_;
};

}  // namespace vyn
