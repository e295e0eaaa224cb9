#pragma once
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs the work at the same time in a forked child (as "child") and in this process (as
// "parent"); true when the child ended normally.
inline bool runInTwoProcesses(const std::function<void(const std::string& who)>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child never returns into the test's own code: a failure ends it, as its status.
        try {
            work("child");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    work("parent");
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
