#pragma once
#include "core/backup/RunWaits.h"

#include <chrono>
#include <string>

namespace vyn {

// How a server backup ended.
enum class ServerBackupResult {
    Done,      // the server accepted the request and its output was read to the end
    Failed,    // the services interface reported an error, or a reply was malformed
    TimedOut,  // the server did not finish within the bound
    Stopped,   // keepWaiting answered false
};

// How a server backup ended, and for a failure the server's own words (its status messages,
// as its tools print them), or what else went wrong.
struct ServerBackupOutcome {
    ServerBackupResult result;
    std::string reason;
};

// Has the service manager of a Firebird server back up one database into a backup file on the
// server's side, through the services interface over TCP ("<server>:service_mgr"), as a
// verbose backup without options, and reads the server's output to its end without keeping
// it. An empty server name and values too long for the request (never cut) fail before any
// connection. Raises vyn::Error when the database client library cannot be loaded.
//
// The conversation with the server runs on a thread of its own while the calling thread
// waits, asking keepWaiting about every 100 ms, for at most the bound. A server that stops
// answering, or a run that is stopped, has its connection shut down under the client library,
// which then gives up at once; the call returns TimedOut or Stopped. The password never
// appears in a reason.
ServerBackupOutcome backUpOnServer(const std::string& serverName, const std::string& user, const std::string& password,
                                   const std::string& databasePath, const std::string& backupFilePath,
                                   std::chrono::milliseconds bound, const KeepWaiting& keepWaiting);

}  // namespace vyn
