#pragma once
#include "platform/FileDescriptor.h"

#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Test children under the unprivileged user "nobody" (the tests run as root, for whom
// permissions do not apply): by default in the group nogroup and no other.

inline constexpr gid_t NoGroup = 65534;

// Turns the calling process, a fresh child, into nobody with that group and those supplementary
// groups; false when it cannot.
inline bool becomeNobody(gid_t group = NoGroup, const std::vector<gid_t>& groups = {})
{
    const uid_t nobody = 65534;
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(group) == 0 && ::setuid(nobody) == 0;
}

// Runs the body in a child process as nobody and returns the body's result.
inline int runAsNobody(const std::function<int()>& body, gid_t group = NoGroup, const std::vector<gid_t>& groups = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!becomeNobody(group, groups))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that runs as nobody beside the test. Its body gets one end of a socket pair to write
// its report on; when it returns, the child holds on to whatever it has open (connections,
// say) until the test calls finish, which closes the pair and reaps the child.
class NobodyChild {
public:
    explicit NobodyChild(const std::function<void(int channel)>& body, gid_t group = NoGroup,
                         const std::vector<gid_t>& groups = {})
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        vyn::FileDescriptor ours(pair[0]);
        vyn::FileDescriptor theirs(pair[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ours.reset();
            if (!becomeNobody(group, groups))
                ::_exit(100);
            body(theirs.get());
            char byte;
            while (::read(theirs.get(), &byte, 1) > 0) {}
            ::_exit(0);
        }
        channel_ = std::move(ours);
    }
    ~NobodyChild() { finish(); }
    NobodyChild(const NobodyChild&) = delete;
    NobodyChild& operator=(const NobodyChild&) = delete;

    // The child's report up to its first line break; what came when the time is up or the
    // child has ended.
    std::string report(int timeoutMs)
    {
        std::string text;
        pollfd ready{channel_.get(), POLLIN, 0};
        char byte;
        while (text.find('\n') == std::string::npos && ::poll(&ready, 1, timeoutMs) == 1 &&
               ::read(channel_.get(), &byte, 1) == 1)
            text += byte;
        return text.substr(0, text.find('\n'));
    }

    // Lets the child end and waits for it; its exit status, -1 when it did not exit normally.
    int finish()
    {
        if (pid_ <= 0)
            return -1;
        channel_.reset();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    vyn::FileDescriptor channel_;
};
