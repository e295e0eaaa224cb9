#pragma once
#include "platform/Directory.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace vyn {

// The private directory of one run below the temporary directory. Nothing of a run lies at a
// fixed name in the shared directory: the name is fresh for every run and created exclusively.
// Only the run's account may write it: the written-out packer, the backup file taken from the
// server and the archive made of it stand there, out of every other account's reach.
//
// The local database server writes the backup file into its folder inside ("server"): the
// server's account may search the run's directory and write that folder (POSIX access lists),
// and what it writes there can be read by the run's account (the folder's default list); it can
// replace nothing else of the run.
//
// The run holds an advisory lock on the directory while it lives, so a later run can tell a
// directory left by a killed run (nobody holds its lock) from one in use, and removes it.
class RunDirectory {
public:
    // Name prefix of every run directory in the temporary directory.
    static constexpr const char* NamePrefix = "vyn-run-";
    // The folder inside it that the local server writes.
    static constexpr const char* ServerFolder = "server";

    // Creates a fresh run directory in tempDir (with its trailing separator). serverAccount
    // names the local database server's account, which gets its access to the server folder;
    // empty, or not an account of this machine: no other account gets any. Raises vyn::Error
    // "Cannot create a run directory in "%s"." with the reason when it cannot be made as said.
    static RunDirectory create(const std::string& tempDir, const std::string& serverAccount);

    // Removes the run directories in tempDir that belong to this process's user and whose
    // run has ended without removing them.
    static void removeStale(const std::string& tempDir);

    RunDirectory(RunDirectory&& other) noexcept = default;
    RunDirectory& operator=(RunDirectory&&) = delete;
    // Removes the directory with everything in it.
    ~RunDirectory();

    const Directory& directory() const { return directory_; }
    const Directory& serverFolder() const { return serverFolder_; }
    // The directory's path with its trailing separator.
    const std::string& path() const { return directory_.path(); }
    // The account whose files may stand in the server folder besides the run's own: the
    // server's, when it got access.
    std::optional<uid_t> serverAccount() const { return serverAccount_; }

private:
    RunDirectory(Directory parent, std::string name, Directory directory, Directory serverFolder,
                 std::optional<uid_t> serverAccount)
        : parent_(std::move(parent)),
          name_(std::move(name)),
          directory_(std::move(directory)),
          serverFolder_(std::move(serverFolder)),
          serverAccount_(serverAccount)
    {}

    Directory parent_;
    std::string name_;
    Directory directory_;
    Directory serverFolder_;
    std::optional<uid_t> serverAccount_;
};

}  // namespace vyn
