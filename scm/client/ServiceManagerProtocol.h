#pragma once
#include "scm/client/ServiceTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vyn {

// The protocol between the service manager daemon (vynscm), its clients and the dispatchers
// of the service processes. One Unix stream socket; every message is one line of fields
// separated by single blanks, each field percent-encoded (so it holds no blank, line break or
// "-"), and an empty field written as "-".
//
// Client requests, each answered by one line ("OK ...", "STATUS <status>" or "ERR <code>
// [<status>]"); rights are checked against the caller's credentials:
//   OPEN_MANAGER <access>             OPEN_SERVICE <name> <access>
//   CREATE <name> <display> <type> <start> <errorControl> <command> <account>
//   DELETE <name>    START <name>    CONTROL <name> <code>    QUERY <name>    CONFIG <name>
//   TERMINATE <name>
//   LIST  -> "OK <count>" then <count> lines "SERVICE <name> <status>"
// A <status> is six numbers: type state controlsAccepted exitCode checkPoint waitHint.
// START is answered once the service's process has taken the start and reported its first
// status, or with 1053 when that does not happen within the start timeout.
// TERMINATE ends the process of a service stuck in a pending state past its wait hint, and
// with it every service of that process; it is answered with the status once the process has
// ended.
//
// A service process is started with VYNSCM_SOCKET and a one-time VYNSCM_TOKEN in its
// environment; its dispatcher connects and says
//   DISPATCH <token> <service name>...        -> "OK" or "ERR <code>"
// after which the daemon sends "START <name>", "CONTROL <name> <code>" and finally "EXIT"
// when every service of the process has stopped, and the dispatcher sends
//   STATUS <name> <status>
// whenever a service reports its state. The daemon accepts DISPATCH only from the process it
// started with that token (its process id is checked too).

inline constexpr const char* DefaultSocketPath = "/run/vynscm.sock";
inline constexpr const char* DefaultDatabasePath = "/var/lib/vynscm/services.db";
inline constexpr const char* SocketEnvironment = "VYNSCM_SOCKET";
inline constexpr const char* TokenEnvironment = "VYNSCM_TOKEN";

// The daemon's socket: VYNSCM_SOCKET when set, else the system location.
std::string serviceManagerSocketPath();

std::string encodeLine(const std::vector<std::string>& fields);
std::vector<std::string> decodeLine(const std::string& line);

void appendStatusFields(std::vector<std::string>& fields, const ServiceStatusRecord& status);
// Reads six status fields starting at index first; false when they are missing or malformed.
bool parseStatusFields(const std::vector<std::string>& fields, size_t first, ServiceStatusRecord& status);
bool parseNumber(const std::string& text, std::uint32_t& value);

}  // namespace vyn
