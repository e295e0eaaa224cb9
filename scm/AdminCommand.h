#pragma once
#include <string>

namespace vyn {

// The administrator's commands of vynscm: "list", and "query", "start", "stop", "pause",
// "continue" with a service name; "stop" with force ends the process of a service stuck in a
// pending state. Prints the result; returns the exit code (0 success, 2 when the service
// manager refused, with the code and text on standard error).
int runAdminCommand(const std::string& command, const std::string& serviceName, bool force);

}  // namespace vyn
