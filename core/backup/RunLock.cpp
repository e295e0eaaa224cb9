#include "core/backup/RunLock.h"

#include "platform/Administrators.h"
#include "platform/Error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vyn {

RunLock RunLock::acquire(const std::string& path, const std::function<void()>& onBusy,
                         const std::function<bool()>& keepWaiting)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd)
        throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    giveToAdministrators(fd.get());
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
