#pragma once
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the body in a child process under the unprivileged user "nobody" (the tests run as
// root, for whom permissions do not apply), with the given supplementary groups, and returns
// the body's result.
inline int runAsNobody(const std::function<int()>& body, const std::vector<gid_t>& groups = {})
{
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        const gid_t nogroup = 65534;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
