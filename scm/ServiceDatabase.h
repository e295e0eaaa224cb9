#pragma once
#include "scm/client/ServiceTypes.h"

#include <string>
#include <vector>

namespace vyn {

// The registered services, kept in one file of lines in the service manager's line encoding:
//   VYNSCM_SERVICES 2
//   <name> <display name> <type> <start type> <error control> <command> <account>
//   ...                                                      (one line per service)
//   END <number of services>
// The first line names the format and the last counts the services, so a file cut short
// anywhere is told from a whole one. A file without the first line is of the first format,
// service lines alone, as the service manager wrote it before: it is read only when every line
// is a service's and the last one ends with its line break. An empty file holds no services.
// Written whole beside the old file and renamed into place, so a crash never leaves half a
// database.

// Reads the database into services (none when there is no file yet). False, with the reason in
// error as "<file>: <reason>" or "<file>:<line>: <reason>", when the file is there but cannot be
// read whole: a link, not a regular file, unreadable, cut off, a line that is not a service's,
// a name that no service can have (scm/client/ServiceNames.h), a service registered twice. The
// file is only read.
bool loadServiceDatabase(const std::string& path, std::vector<ServiceConfig>& services, std::string& error);
// Creates the file's directory when missing; false (errno set) when the file cannot be written.
bool saveServiceDatabase(const std::string& path, const std::vector<ServiceConfig>& services);

}  // namespace vyn
