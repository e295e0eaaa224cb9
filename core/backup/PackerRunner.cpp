// The carried packer: written out before a run and started on each backup file.
#include "VynSrv.h"

#include "Error.h"
#include "ProgramPaths.h"
#include "StoreFiles.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

bool TVynServ::ExtractPacker()
{
    QFile resource(":/Piar");
    if (!resource.open(QIODevice::ReadOnly))
        throw vyn::Error("Resource Piar not found");
    const QByteArray packer = resource.readAll();

    // The temporary directory is shared: a file or link planted under our name must never be
    // written through or run. Ours is removed; one we cannot remove makes the creation fail.
    ::unlink(PackerFile.c_str());
    const int fd = ::open(PackerFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        throw vyn::Error(
            vyn::format("Cannot create file \"%s\". %s", PackerFile.c_str(), vyn::systemErrorText(errno).c_str()));
    qint64 done = 0;
    while (done < packer.size()) {
        const ssize_t put = ::write(fd, packer.constData() + done, static_cast<size_t>(packer.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int writeError = put < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(PackerFile.c_str());
            throw vyn::Error(vyn::format("Cannot write file \"%s\". %s", PackerFile.c_str(),
                                         vyn::systemErrorText(writeError).c_str()));
        }
        done += put;
    }
    ::close(fd);
    return fileExists(PackerFile);
}

namespace {

// The archive's file time at the two-second resolution of the archive's own date format;
// 0 when it does not exist, which is earlier than any real file time.
long long archiveTime(const std::string& archive)
{
    struct stat info {};
    if (::stat(archive.c_str(), &info) != 0)
        return 0;
    return static_cast<long long>(info.st_mtim.tv_sec) / 2 * 2;
}

std::string workingDirectory(const std::string& backupFile)
{
    std::string directory = vyn::extractFilePath(backupFile);
    if (directory.size() > 1)
        directory.pop_back();
    return directory.empty() ? "." : directory;
}

// Waits up to the given time for the child to end; true when it ended (and is reaped).
enum class WaitResult { Ended, Running, Failed };
WaitResult waitForChild(pid_t child, int pidfd, int timeoutMs, int& status)
{
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno != EINTR)
            return WaitResult::Failed;
    } else {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    }
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child)
        return WaitResult::Ended;
    return reaped == 0 ? WaitResult::Running : WaitResult::Failed;
}

}  // namespace

bool PackFile(const std::string& packerPath, const std::string& backupFile, const std::string& archivePath, bool best,
              bool test)
{
    std::vector<std::string> arguments = {packerPath, "a"};
    if (best)
        arguments.push_back("-m5");
    if (test)
        arguments.push_back("-t");
    arguments.push_back(archivePath);
    arguments.push_back(vyn::extractFileName(backupFile));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    const long long priorTime = archiveTime(archivePath);

    // Hidden: no terminal, nothing inherited but the three standard streams on /dev/null, in a
    // session of its own so that everything it starts can be ended with it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream < 3; ++stream)
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string directory = workingDirectory(backupFile);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, packerPath.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        return false;

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool finished = false;
    bool reaped = false;
    int status = 0;
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= PackTimeout)
            break;
        const WaitResult result = waitForChild(child, pidfd, 100, status);
        if (result == WaitResult::Failed)
            break;
        if (result == WaitResult::Ended) {
            finished = reaped = true;
            break;
        }
    }

    // Whatever happened, the packer's whole session ends here and the packer is reaped.
    ::kill(-child, SIGKILL);
    if (!reaped)
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (pidfd >= 0)
        ::close(pidfd);

    // A packer that reports a failure has not packed, whatever file it left behind.
    const bool packerSucceeded = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return packerSucceeded && fileExists(archivePath) && archiveTime(archivePath) > priorTime;
}
