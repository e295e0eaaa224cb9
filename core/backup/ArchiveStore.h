#pragma once
#include "core/backup/ActivityLog.h"
#include "core/backup/PackerRunner.h"
#include "core/backup/RunSettings.h"
#include "core/backup/RunWaits.h"
#include "core/backup/ServerBackup.h"
#include "core/backup/StoreLayout.h"
#include "platform/Directory.h"

#include <functional>
#include <optional>
#include <string>

namespace vyn {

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
    // local server writes them; it outlives the store.
    ArchiveStore(const RunSettings& settings, std::string serverName, const RunDirectory& run, ActivityLog log,
                 PackerRunner packer, WaitHook whileWaiting);

    const StoreLayout& layout() const { return layout_; }
    // The server's backup directory with the separator rule applied.
    const std::string& serverBackupDir() const { return serverBackupDir_; }

    // Makes sure of the root, the mirror and the three stores, creating one level where one is
    // missing (for the administrators' group). Logs "Dir <path> not exists" or
    // "MirrorDir <path> not exists" and the reason for the first that cannot be opened. Removes
    // what interrupted runs left in the stores and says so.
    bool prepare();

    // The whole pipeline for one database: the server writes the backup file, which is taken
    // into the run's directory, packed there and copied into the day slot, the week slot on
    // Sundays, the month slot on a month's last day and the mirror slot. Raises RunStopped
    // when the wait hook answers false during the server backup or the packing.
    bool backUp(const std::string& database, const std::string& user, const std::string& password) const;

    // The name under which a slot's new content is written before it replaces the slot.
    static std::string pendingName(const std::string& slot);

private:
    struct Source;

    bool failed(const std::string& message, const std::string& reason) const;
    // Removes the pending copies and packer archives an interrupted run left in the store, each
    // with a line in the log.
    void removeLeftovers(const Directory& store) const;
    bool clearStale(const Directory& directory, const std::string& name) const;
    std::optional<FileDescriptor> takeBackupFile(const Source& source, const std::string& name) const;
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
    // Held once prepare has opened them.
    std::optional<Directory> days_, weeks_, months_, mirror_;
    // Net_BackDir when one is set, or why it cannot be opened.
    std::optional<Directory> share_;
    std::string shareProblem_;
};

}  // namespace vyn
