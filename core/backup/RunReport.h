#pragma once
#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn {

// What a run did with one database: what the state file, the metrics and the failure mail
// tell of it.
struct DatabaseReport {
    enum class RestoreTest { Off, Passed, Failed };

    std::string database;  // the path as the settings name it
    QDateTime started;
    bool succeeded = false;
    // The message of the failure and the reason logged after it.
    std::string failure;
    std::string reason;
    std::optional<std::uint64_t> archiveBytes;
    std::optional<double> serverSeconds;
    std::optional<double> restoreTestSeconds;
    std::optional<double> packSeconds;
    RestoreTest restoreTest = RestoreTest::Off;
};

}  // namespace vyn
