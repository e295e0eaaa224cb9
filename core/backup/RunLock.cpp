#include "core/backup/RunLock.h"

#include "platform/Administrators.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/ProgramPaths.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace vyn {

namespace {

// A lock file replaced at its name while it is locked: a run that holds the replaced file locks
// nothing that the next run sees. Looking again a few times tells a race from someone who keeps
// replacing it.
constexpr int ReplacedLockAttempts = 10;

struct OpenedLockFile {
    Directory directory;
    std::string name;
    FileDescriptor fd;
};

// The lock file, created when missing: administrators may write its directory, so it is looked
// up relative to it, never through a link, never waiting on a FIFO, and must be a regular file.
OpenedLockFile openLockFile(const std::string& path)
{
    std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory)
        throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    const std::string name = extractFileName(path);
    FileDescriptor fd = directory->openFile(name, O_RDONLY);
    if (!fd && errno == ENOENT) {
        // Readable by its owner and the administrators only: whoever can open it can hold it.
        fd = directory->createFile(name, 0640);
        if (fd)
            giveToAdministrators(fd.get());
        else if (errno == EEXIST)
            fd = directory->openFile(name, O_RDONLY);
    }
    if (!fd)
        throw Error(
            format("Cannot create file \"%s\". %s", path.c_str(), directory->whyNotOpened(name, errno).c_str()));
    if (const std::string problem = fileProblem(fd.get(), isAdministratorAccount); !problem.empty())
        throw Error(format("Cannot open file \"%s\". %s", path.c_str(), problem.c_str()));
    return {std::move(*directory), name, std::move(fd)};
}

}  // namespace

RunLock RunLock::acquire(const std::string& path, const std::function<void()>& onBusy,
                         const std::function<bool()>& keepWaiting)
{
    bool told = false;
    for (int attempt = 0; attempt < ReplacedLockAttempts; ++attempt) {
        OpenedLockFile lockFile = openLockFile(path);
        while (::flock(lockFile.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw Error(format("Cannot lock file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
            if (!told) {
                onBusy();
                told = true;
            }
            if (!keepWaiting())
                return RunLock(FileDescriptor(), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The lock counts only on the file that is at the name now.
        if (lockFile.directory.holds(lockFile.name, lockFile.fd.get()))
            return RunLock(std::move(lockFile.fd), told);
    }
    throw Error(format("Cannot lock file \"%s\". %s", path.c_str(),
                       "It was replaced at its name again and again while it was being locked"));
}

}  // namespace vyn
