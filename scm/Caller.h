#pragma once
#include <optional>
#include <sys/types.h>

namespace vyn {

// Who is at the other end of a connection, as the kernel recorded the peer when it connected:
// the peer cannot forge it by anything it sends.
struct Caller {
    uid_t uid = 0;
    pid_t pid = 0;
    // Root, the daemon's own user, and the members of the administrators' group (as primary
    // or supplementary group) administer: they may do everything, others connect and query.
    bool administrator = false;
};

// The peer of a connected Unix socket (SO_PEERCRED and SO_PEERGROUPS); nothing when the kernel
// does not tell.
std::optional<Caller> callerOf(int socket);

}  // namespace vyn
