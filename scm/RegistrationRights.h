#pragma once
#include "scm/Caller.h"
#include "scm/client/ServiceTypes.h"

#include <QStringList>

#include <optional>
#include <string>

namespace vyn {

// The installed service host's file name. The daemon takes the one beside its own program
// unless told otherwise: both are installed, and built, into one directory.
inline constexpr const char* InstalledHostName = "VynServices";

// Who may register which service. Root registers any service under any account. Any other
// administrator (a member of the administrators' group) registers only the installed service
// host, to run as the services' account:
// - no arguments, since arguments steer a program (an interpreter's "-c", a script's path, a
//   switch that runs something else);
// - an absolute path that resolves, through directories and symbolic links that only root can
//   change (every directory on the way owned by root and writable by neither group nor
//   others), to a regular, executable file owned by root and writable by neither group nor
//   others;
// - that file is the installed host at hostPath, both paths resolved.
// So no member can make the services' account run code of the member's choosing, nor any
// other program that root has installed (a shell, env, a program that prints its
// environment): which program it is, only root decides; its environment is the daemon's own.
//
// The reason why the caller may not register the service, for the daemon's standard error, or
// nothing when it may.
std::optional<std::string> registrationRefusal(const Caller& caller, const ServiceConfig& config,
                                               const std::string& hostPath);

// The words of a registered command as the daemon runs it: the program, then its arguments
// (blanks separate words, double quotes group them).
QStringList commandWords(const std::string& command);

}  // namespace vyn
