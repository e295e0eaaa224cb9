#pragma once
#include "platform/FileDescriptor.h"

#include <optional>
#include <string>

namespace vyn {

// The private directory of one run below the temporary directory, where the run writes out
// the packer and the local database server writes the backup file. Nothing of a run lies at a
// fixed name in the shared directory: the name is fresh for every run, created exclusively,
// and only the run's user and the database server's account may enter it (mode 0770, group
// of the server's account, when this process may give it that group; 0700 otherwise).
//
// The run holds an advisory lock on the directory while it lives, so a later run can tell a
// directory left by a killed run (nobody holds its lock) from one in use, and removes it.
class RunDirectory {
public:
    // Name prefix of every run directory in the temporary directory.
    static constexpr const char* NamePrefix = "vyn-run-";

    // Creates a fresh run directory in tempDir (with its trailing separator). serverAccount
    // names the local database server's user, whose group may enter; empty or unknown: none.
    // Nothing (errno set) when it cannot be created.
    static std::optional<RunDirectory> create(const std::string& tempDir, const std::string& serverAccount);

    // Removes the run directories in tempDir that belong to this process's user and whose
    // run has ended without removing them.
    static void removeStale(const std::string& tempDir);

    RunDirectory(RunDirectory&& other) noexcept = default;
    RunDirectory& operator=(RunDirectory&&) = delete;
    // Removes the directory with everything in it.
    ~RunDirectory();

    // The directory's path with its trailing separator.
    const std::string& path() const { return path_; }

private:
    RunDirectory(std::string path, FileDescriptor lock) : path_(std::move(path)), lock_(std::move(lock)) {}

    std::string path_;
    FileDescriptor lock_;
};

}  // namespace vyn
