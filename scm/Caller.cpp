#include "scm/Caller.h"

#include "platform/Administrators.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vyn {

namespace {

// The peer's supplementary groups; the first answer tells how many there are when the room
// was too small.
std::optional<std::vector<gid_t>> peerGroups(int socket)
{
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE)
            return std::nullopt;
        groups.resize(length / sizeof(gid_t));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Caller> callerOf(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    const std::optional<std::vector<gid_t>> groups = peerGroups(socket);
    if (!groups)
        return std::nullopt;
    Caller caller;
    caller.uid = credentials.uid;
    caller.pid = credentials.pid;
    caller.administrator = credentials.uid == ::geteuid() || isAdministrator(credentials.uid, credentials.gid, *groups);
    return caller;
}

}  // namespace vyn
