#pragma once
#include <string>

namespace vyn {

// The system event log: an error entry under the given source. Entries go to syslog, or,
// when VYN_EVENTLOG_FILE names a file, are appended to that file as "source: message" lines
// (for tests and hosts without syslog).
void writeEventLogError(const std::string& source, const std::string& message);

}  // namespace vyn
