#include "scm/Caller.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vyn {

std::optional<Caller> callerOf(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    Caller caller;
    caller.uid = credentials.uid;
    caller.pid = credentials.pid;
    caller.administrator = credentials.uid == 0 || credentials.uid == ::geteuid();
    return caller;
}

}  // namespace vyn
