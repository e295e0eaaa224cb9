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

// The lock file, created when missing: administrators may write its directory, so it is looked
// up relative to it, never through a link, never waiting on a FIFO, and must be a regular file.
FileDescriptor openLockFile(const std::string& path)
{
    const std::optional<Directory> directory = Directory::open(extractFilePath(path));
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
    return fd;
}

}  // namespace

RunLock RunLock::acquire(const std::string& path, const std::function<void()>& onBusy,
                         const std::function<bool()>& keepWaiting)
{
    FileDescriptor fd = openLockFile(path);
    bool told = false;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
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
    return RunLock(std::move(fd), told);
}

}  // namespace vyn
