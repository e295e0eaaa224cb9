#pragma once
#include "core/backup/RunWaits.h"
#include "core/backup/ServiceTask.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vyn {

// How a restore test ended: passed, or why not; stopped when the run was told to stop.
struct RestoreTestOutcome {
    bool passed = false;
    bool stopped = false;
    std::string reason;
    std::chrono::duration<double> took{0};
};

// The restore test of one backup file, on a thread of its own from its start, so that it goes
// on while the packer packs the same file: the server restores the backup file into a new
// scratch database (paths as the server sees them), then validates that database online, each
// within the bound. The restore is judged by what it produced, not by the call alone: the
// server reports a restore as done that left the database unusable (an index it could not
// activate leaves it shut down), and says so only in its output, so an error line there, a
// database not online, a validation error or a validation that does not finish fail the test.
// Removing the scratch database is the caller's (it knows where this machine reaches it).
class RestoreTest {
public:
    RestoreTest(const ServiceLogin& login, const std::string& backupFile, const std::string& scratchDatabase,
                std::chrono::milliseconds bound);
    RestoreTest(const RestoreTest&) = delete;
    RestoreTest& operator=(const RestoreTest&) = delete;
    // A test not finished is abandoned: its connection is cut.
    ~RestoreTest();

    // Waits for the test's end, asking keepWaiting about every 100 ms; when it answers false the
    // test is abandoned and comes back stopped.
    RestoreTestOutcome finish(const KeepWaiting& keepWaiting);

private:
    RestoreTestOutcome outcome_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> done_{false};
    std::thread worker_;
};

}  // namespace vyn
