#pragma once
#include "scm/client/ServiceTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace vyn {

// The registered services, kept in one file: one line per service in the service manager's
// line encoding (name, display name, type, start type, error control, command, account).
// Written whole beside the old file and renamed into place, so a crash never leaves half a
// database.

// The services in the file; none when there is no file yet, nothing (errno set) when it is
// there but cannot be read. Lines that are not a service's are skipped.
std::optional<std::vector<vyn::ServiceConfig>> loadServiceDatabase(const std::string& path);
// Creates the file's directory when missing; false (errno set) when the file cannot be written.
bool saveServiceDatabase(const std::string& path, const std::vector<vyn::ServiceConfig>& services);

}  // namespace vyn
