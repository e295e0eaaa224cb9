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
        work("child");
        ::_exit(0);
    }
    work("parent");
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
