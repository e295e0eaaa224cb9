#pragma once
#include "core/backup/RunWaits.h"
#include "core/backup/ServiceTask.h"

#include <chrono>
#include <string>

namespace vyn {

// Has the service manager of a Firebird server back up one database into a backup file on the
// server's side, as a verbose backup without options, and reads the server's output to its end
// without keeping it (see ServiceTask, which carries the conversation), waiting at most the
// bound. Raises vyn::Error when the database client library cannot be loaded.
ServiceOutcome backUpOnServer(const ServiceLogin& login, const std::string& databasePath,
                              const std::string& backupFilePath, std::chrono::milliseconds bound,
                              const KeepWaiting& keepWaiting);

}  // namespace vyn
