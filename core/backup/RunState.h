#pragma once
#include "core/backup/RunReport.h"

#include <QDateTime>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vyn {

// What the last attempt at each database came to, kept beside the log in "VynState.json" for
// the status check (VynServices /STATUS), the metrics and whoever else looks: the time of the
// last attempt and its result, the failure and its reason, the time of the last success, the
// archive's size and how long the server's backup, the restore test and the packing took.
//
// The file is JSON: {"version": 1, "databases": {"<path>": {"lastAttempt": "<ISO 8601>",
// "result": "ok" | "failed", "failure": "...", "reason": "...", "lastSuccess": "<ISO 8601>",
// "archiveBytes": n, "serverBackupSeconds": s, "restoreTest": "off" | "passed" | "failed",
// "restoreTestSeconds": s, "packSeconds": s}}}; keys without a value are left out. It is
// replaced whole after every database of every run (written beside it, then renamed) and is
// readable by its owner and the administrators' group only.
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
// By the database's path as the settings name it.
using RunState = std::map<std::string, DatabaseState>;

inline constexpr const char* StateFileName = "VynState.json";

// The state file in the log's directory (with its trailing separator).
std::string stateFilePath(const std::string& logDirectory);

// The state as the file has it; empty when there is no file. Raises vyn::Error "Cannot read
// the state file "%s". %s" when it cannot be opened or read, or is not one.
RunState readRunState(const std::string& path);

// Takes one database's report into the state file: its entry is replaced, keeping the last
// success of an earlier attempt when this one failed. Raises vyn::Error "Cannot write the
// state file "%s"." with the reason when it cannot be read or replaced.
void recordDatabase(const std::string& path, const DatabaseReport& report);

}  // namespace vyn
