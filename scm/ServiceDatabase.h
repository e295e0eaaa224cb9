#pragma once
#include "platform/service/ServiceTypes.h"

#include <string>
#include <vector>

namespace vyn {

// The registered services, kept in one file: one line per service in the service manager's
// line encoding (name, display name, type, start type, error control, command, account).
// Written whole and renamed into place, so a crash never leaves half a database.
std::vector<vyn::ServiceConfig> loadServiceDatabase(const std::string& path);
// False when the file cannot be written.
bool saveServiceDatabase(const std::string& path, const std::vector<vyn::ServiceConfig>& services);

}  // namespace vyn
