#pragma once
#include "platform/FileDescriptor.h"

#include <functional>
#include <string>

namespace vyn {

// One backup run at a time: the scheduled run, "VynServices /BACKUP" and the window's manual
// backup take this lock for the whole run. It is an advisory lock on a file beside the
// settings file, so two installs do not block each other; the lock goes with the process,
// so a killed run never leaves it taken.
class RunLock {
public:
    // Takes the lock on the file, creating it when missing (readable by its owner and the
    // administrators' group only: whoever can open it can hold it). When another run holds
    // it, calls onBusy once, then keepWaiting about every 100 ms until the lock is free; when
    // keepWaiting answers false, gives up and returns an unlocked object. The lock is taken on
    // the file that stands at the name once locked: a file replaced meanwhile is opened again,
    // a few times at most ("Cannot lock file "%s". %s" past that). Raises vyn::Error
    // "Cannot create file "%s". %s" when the file cannot be opened, and "Cannot open file "%s".
    // %s" when something else than a regular file of an administrator stands at its name (a
    // link is never followed).
    static RunLock acquire(const std::string& path, const std::function<void()>& onBusy,
                           const std::function<bool()>& keepWaiting);

    bool held() const { return bool(fd_); }
    // Whether another run held the lock when this one asked for it.
    bool waited() const { return waited_; }

private:
    RunLock(FileDescriptor fd, bool waited) : fd_(std::move(fd)), waited_(waited) {}
    FileDescriptor fd_;
    bool waited_ = false;
};

}  // namespace vyn
