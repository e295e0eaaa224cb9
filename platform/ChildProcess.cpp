#include "platform/ChildProcess.h"

#include "platform/FileIo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vyn {

namespace {

// Waits for the ended child and returns its wait status.
int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Reports errno through the pipe and ends the child.
[[noreturn]] void failChild(int reportFd)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

// What the child does between fork and exec: only calls that are safe in the copy of a
// process with several threads. A failure is reported through the pipe as an errno value.
[[noreturn]] void becomeChild(char* const* argv, const char* directory, bool dieWithParent, pid_t parent, int reportFd,
                              int errorFd, int descriptor3)
{
    const auto fail = [&reportFd] { failChild(reportFd); };
    if (dieWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail();
        // The parent may have ended before the request took effect.
        if (::getppid() != parent)
            ::_exit(127);
    }
    if (::setsid() < 0)
        fail();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(errorFd >= 0 ? errorFd : null, 2) < 0)
        fail();
    if (*directory && ::chdir(directory) != 0)
        fail();
    // The descriptor handed in becomes 3, out of the report pipe's way, and stays open in exec.
    int firstToClose = 3;
    if (descriptor3 >= 0) {
        if (reportFd == 3 && (reportFd = ::fcntl(3, F_DUPFD_CLOEXEC, 4)) < 0)
            fail();
        if (descriptor3 != 3 && ::dup2(descriptor3, 3) < 0)
            fail();
        if (::fcntl(3, F_SETFD, 0) < 0)
            fail();
        firstToClose = 4;
    }
    // Everything above goes, but the report pipe (closed by exec).
    if (reportFd > firstToClose)
        ::syscall(SYS_close_range, static_cast<unsigned>(firstToClose), static_cast<unsigned>(reportFd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0u, 0u);
    ::execve(argv[0], argv, environ);
    failChild(reportFd);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments, const Options& options)
{
    if (arguments.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor reportRead(report[0]);
    FileDescriptor reportWrite(report[1]);
    FileDescriptor errorRead;
    FileDescriptor errorWrite;
    if (options.keepErrorOutput) {
        int error[2];
        if (::pipe2(error, O_CLOEXEC) != 0)
            return std::nullopt;
        errorRead.reset(error[0]);
        errorWrite.reset(error[1]);
        ::fcntl(errorRead.get(), F_SETFL, O_NONBLOCK);
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0)
        becomeChild(argv.data(), options.workingDirectory.c_str(), options.dieWithParent, parent, reportWrite.get(),
                    errorWrite.get(), options.descriptor3);

    reportWrite.reset();
    errorWrite.reset();
    int childError = 0;
    if (readSome(reportRead.get(), reinterpret_cast<char*>(&childError), sizeof childError) ==
        static_cast<ssize_t>(sizeof childError)) {
        reap(pid);
        errno = childError;
        return std::nullopt;
    }
    return ChildProcess(pid, FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), std::move(errorRead));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      errorOutput_(std::move(other.errorOutput_)),
      errorTail_(std::move(other.errorTail_)),
      reaped_(other.reaped_),
      status_(other.status_)
{
    other.reaped_ = true;
}

ChildProcess::~ChildProcess()
{
    if (!reaped_)
        endSession();
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (reaped_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pidfd_) {
            pollfd ready{pidfd_.get(), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        } else {
            // Kernels without process descriptors: look again shortly.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::signalSession(int signal) const
{
    if (!reaped_)
        ::kill(-pid_, signal);
}

int ChildProcess::endSession()
{
    if (reaped_)
        return status_;
    // The child is not reaped yet, so its id still names its session and nothing else.
    ::kill(-pid_, SIGKILL);
    status_ = reap(pid_);
    reaped_ = true;
    pidfd_.reset();
    return status_;
}

const std::string& ChildProcess::errorOutputTail()
{
    constexpr size_t Kept = 4096;
    char buffer[4096];
    ssize_t got = 0;
    while (errorOutput_ && (got = readSome(errorOutput_.get(), buffer, sizeof buffer)) > 0) {
        errorTail_.append(buffer, static_cast<size_t>(got));
        if (errorTail_.size() > Kept)
            errorTail_.erase(0, errorTail_.size() - Kept);
    }
    return errorTail_;
}

}  // namespace vyn
