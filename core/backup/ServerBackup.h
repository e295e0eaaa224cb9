#pragma once
#include <string>

namespace vyn {

// Has the service manager of a Firebird server back up one database into a backup file on the
// server's side, through the services interface over TCP ("<server>:service_mgr"), as a
// verbose backup without options, and reads the server's output to its end without keeping
// it. True when the server accepted the request and its output was read to the end; false on
// every error the services interface reports, on a malformed reply, for an empty server name
// and for values too long for the request (never cut). Raises vyn::Error when the database
// client library cannot be loaded.
bool backUpOnServer(const std::string& serverName, const std::string& user, const std::string& password,
                    const std::string& databasePath, const std::string& backupFilePath);

}  // namespace vyn
