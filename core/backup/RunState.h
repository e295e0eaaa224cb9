#pragma once
#include "core/backup/RunReport.h"

#include <QDateTime>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vyn {

// What the last attempt at each database came to, kept beside the log in "VynState.json" for
// the status check (VynServices /STATUS), the metrics and whoever else looks: the time of the
// last attempt and its result, the failure and its reason, the time of the last success, the
// archive's size and how long the server's backup, the restore test and the packing took.
//
// The file is JSON: {"version": 1, "databases": {"<path>": {"lastAttempt": "<ISO 8601>",
// "result": "ok" | "failed", "failure": "...", "reason": "...", "lastSuccess": "<ISO 8601>",
// "archiveBytes": n, "serverBackupSeconds": s, "restoreTest": "off" | "passed" | "failed",
// "restoreTestSeconds": s, "packSeconds": s}}, "lastRun": {"ended": "<ISO 8601>", "result":
// "ok" | "failed", "failure": "...", "reason": "..."}}; keys without a value are left out. It is
// replaced whole after every database of every run and at every run's end (written beside it,
// then renamed) and is readable by its owner and the administrators' group only.
struct DatabaseState {
    QDateTime lastAttempt;
    bool succeeded = false;
    std::string failure;
    std::string reason;
    std::optional<QDateTime> lastSuccess;
    std::optional<std::uint64_t> archiveBytes;
    std::optional<double> serverSeconds;
    std::optional<double> restoreTestSeconds;
    std::optional<double> packSeconds;
    DatabaseReport::RestoreTest restoreTest = DatabaseReport::RestoreTest::Off;
};
// What the last run as a whole came to: when it ended, whether every database was backed up,
// and when not its first failure and that failure's reason. A run that fails before it reaches
// any database (the store cannot be made, the settings cannot be read) leaves only this.
struct RunOutcome {
    QDateTime ended;
    bool succeeded = false;
    std::string failure;
    std::string reason;
};

struct RunState {
    // By the database's path as the settings name it.
    std::map<std::string, DatabaseState> databases;
    std::optional<RunOutcome> lastRun;
};

inline constexpr const char* StateFileName = "VynState.json";

// The state file in the state's directory (with its trailing separator; see DataDirectories).
std::string stateFilePath(const std::string& stateDirectory);

// Whether runs of the account keep the monitoring state (this file and the metrics) and files
// of that owner are trusted as such: the services' account, and root (whose runs only tests
// make inside their own process: the host and the window hand root's runs to the services'
// account). A member's manual run leaves the state as it was, so no member can change what
// monitoring reads.
bool keepsMonitoringState(uid_t account);

// The state as the file has it; empty when there is no file. Raises vyn::Error "Cannot read
// the state file "%s". %s" when it cannot be opened or read, is not one, or was not written by
// an account that keeps the state (another owner, or more than one name: planted).
RunState readRunState(const std::string& path);

// Takes one database's report into the state file: its entry is replaced, keeping the last
// success of an earlier attempt when this one failed. Raises vyn::Error "Cannot write the
// state file "%s"." with the reason when it cannot be read or replaced.
void recordDatabase(const std::string& path, const DatabaseReport& report);
// Takes the outcome of a whole run into the state file, the databases' entries kept. Raises as
// recordDatabase does.
void recordRun(const std::string& path, const RunOutcome& outcome);

}  // namespace vyn
