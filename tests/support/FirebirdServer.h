#pragma once
// The local Firebird server of the tests (scripts/firebird.sh) and the tools that check its work.
#include "tests/support/ScratchDir.h"

#include <string>
#include <vector>

namespace testfb {

// Host name and SYSDBA password of the local server; VYN_SYSDBA_PASSWORD overrides the
// script's default test password.
inline const char* const Host = "127.0.0.1";
std::string sysdbaPassword();

// Starts the server unless it already answers. Throws when it does not come up.
void ensureServerRuns();

struct CommandResult {
    int exitCode;
    std::string output;
};
// Runs a program without a shell; output holds standard output and error together.
CommandResult run(const std::string& program, const std::vector<std::string>& arguments);

// A fresh directory that the server's user may write into, removed with its contents.
class SharedDirectory {
public:
    SharedDirectory();
    std::string path(const std::string& name) const { return directory_.file(name); }

private:
    ScratchDir directory_;
};

// Builds a database through the server with the project's generator; with a backup file
// path, also a backup of it there.
void makeDatabase(const std::string& path, int sizeMb, int seed, int extraTables = 0,
                  const std::string& backupFile = "");
// Restores a backup file into a new database through the server (gbak -c).
CommandResult restore(const std::string& backupFile, const std::string& databasePath);
// The answer of isql to a script run on a database of the server.
std::string query(const std::string& databasePath, const std::string& sql);
// Counts and checksums of every generated table: equal texts mean equal rows.
std::string contentDigest(const std::string& databasePath);

// Sockets this process holds open.
int openSockets();

}  // namespace testfb
