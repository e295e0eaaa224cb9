#pragma once
#include "platform/FileDescriptor.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyn {

// A program run as a hidden child: started without a shell, with its three standard streams
// on /dev/null (its standard error, when asked, on a pipe whose last lines the parent keeps)
// and no other descriptor inherited (but descriptor 3, when asked), with default signal handling, in a session
// of its own so that everything it starts can be ended with it. The object owns the child:
// when it goes, the child's whole session is killed and the child reaped.
class ChildProcess {
public:
    struct Options {
        // Where the child starts; empty keeps the parent's.
        std::string workingDirectory;
        // The child is killed when the thread that started it ends, which for the main thread
        // is the end of the process.
        bool dieWithParent = false;
        // The child's standard error goes to a pipe; errorOutputTail has its last lines.
        bool keepErrorOutput = false;
        // A descriptor of the parent's that the child gets as its descriptor 3, the one
        // descriptor it inherits besides its standard streams: how a secret reaches it without
        // its command line or its environment, which other processes can read. -1: none.
        int descriptor3 = -1;
    };

    // Starts arguments[0] with the arguments. Nothing, with errno set to the reason, when the
    // program cannot be started (missing, not executable, working directory unusable).
    static std::optional<ChildProcess> start(const std::vector<std::string>& arguments, const Options& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Waits up to the timeout for the child to end; true when it has ended. The ended child
    // stays unreaped until endSession, so its id cannot pass to another process meanwhile.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Sends the signal to every process of the child's session.
    void signalSession(int signal) const;
    // Kills what is left of the session, reaps the child and returns its wait status.
    int endSession();
    // What the child has written to its standard error so far, at most its last 4 KiB; read
    // without waiting. Empty unless keepErrorOutput was asked for.
    const std::string& errorOutputTail();

private:
    ChildProcess(pid_t pid, FileDescriptor pidfd, FileDescriptor errorOutput)
        : pid_(pid), pidfd_(std::move(pidfd)), errorOutput_(std::move(errorOutput))
    {}

    pid_t pid_ = -1;
    FileDescriptor pidfd_;
    FileDescriptor errorOutput_;
    std::string errorTail_;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vyn
