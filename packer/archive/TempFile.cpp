#include "packer/archive/TempFile.h"

#include "packer/base/PiarError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace piar {

namespace {

// The temporary file of this process, removed when a signal ends the run.
volatile std::sig_atomic_t pendingDirectory = -1;
char pendingName[16];

extern "C" void removePending(int sig)
{
    if (pendingDirectory >= 0)
        ::unlinkat(pendingDirectory, pendingName, 0);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::string randomSuffix()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw PiarError(ExitCode::WriteError,
                        std::string("no random bytes for a temporary name: ") + std::strerror(errno));
    std::string s;
    for (unsigned char b : bytes)
        s += alphabet[b % (sizeof alphabet - 1)];
    return s;
}

}  // namespace

TempFile::TempFile(int directory, const std::string& shownDirectory) : directory_(directory)
{
    create(shownDirectory, [&](const char* name) {
        fd_ = FileDescriptor(::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return fd_.valid();
    });
}

TempFile::TempFile(int directory, const std::string& shownDirectory, int targetDirectory, const std::string& target)
    : directory_(directory)
{
    create(shownDirectory, [&](const char* name) {
        // No AT_SYMLINK_FOLLOW: a link planted in the target's place is linked itself, never
        // what it points at (and the caller checks what the new name holds).
        if (::linkat(targetDirectory, target.c_str(), directory, name, 0) != 0)
            return false;
        fd_ = FileDescriptor(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd_.valid())
            return true;
        const int openError = errno;
        ::unlinkat(directory, name, 0);
        errno = openError;
        return false;
    });
}

void TempFile::create(const std::string& shownDirectory, const std::function<bool(const char*)>& make)
{
    for (int attempt = 0;; ++attempt) {
        const std::string name = ".piar-" + randomSuffix();
        if (make(name.c_str())) {
            name_ = name;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            throw PiarError(ExitCode::WriteError,
                            shownDirectory + ": cannot create temporary file: " + std::strerror(errno));
    }
    path_ = shownDirectory + "/" + name_;
    std::strcpy(pendingName, name_.c_str());
    pendingDirectory = directory_;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::signal(sig, removePending);
}

TempFile::~TempFile()
{
    fd_ = FileDescriptor();
    if (!name_.empty())
        ::unlinkat(directory_, name_.c_str(), 0);
    pendingDirectory = -1;
}

void TempFile::commit(const std::string& target, bool syncDirectory)
{
    if (::renameat(directory_, name_.c_str(), directory_, target.c_str()) != 0)
        throw PiarError(ExitCode::WriteError, target + ": cannot rename temporary file: " + std::strerror(errno));
    name_.clear();
    pendingDirectory = -1;
    if (syncDirectory)
        ::fsync(directory_);
}

}  // namespace piar
