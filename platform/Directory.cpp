#include "platform/Directory.h"

#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace vyn {

namespace {

constexpr int LookupFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

FileDescriptor openDirectoryAt(int parent, const char* name)
{
    return FileDescriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Tries names made of the prefix and six random characters until make takes one, or fails for
// another reason than the name being taken: someone who fills the directory with every name is
// told so, not waited for.
bool takeFreshName(const std::string& prefix, std::string& name, const std::function<bool(const std::string&)>& make)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random)
            return false;
        name = prefix;
        for (const unsigned char byte : random)
            name += Letters[byte % (sizeof Letters - 1)];
        if (make(name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Takes O_NONBLOCK off an opened file again: it only kept the opening from waiting.
FileDescriptor blocking(FileDescriptor fd)
{
    if (fd) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return FileDescriptor();
    }
    return fd;
}

}  // namespace

std::optional<Directory> Directory::open(const std::string& path)
{
    FileDescriptor fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return Directory(includeTrailingPathDelimiter(path), std::move(fd));
}

std::optional<Directory> Directory::openDirectory(const std::string& name) const
{
    FileDescriptor fd = openDirectoryAt(fd_.get(), name.c_str());
    if (!fd)
        return std::nullopt;
    return Directory(pathOf(name) + PathDelim, std::move(fd));
}

std::optional<Directory> Directory::makeDirectory(const std::string& name, mode_t mode, bool* made) const
{
    const bool created = ::mkdirat(fd_.get(), name.c_str(), mode & 0777) == 0;
    if (!created && errno != EEXIST)
        return std::nullopt;
    if (made)
        *made = created;
    std::optional<Directory> directory = openDirectory(name);
    if (directory && created && ::fchmod(directory->fd(), mode) != 0)
        return std::nullopt;
    return directory;
}

FileDescriptor Directory::openFile(const std::string& name, int flags) const
{
    return blocking(FileDescriptor(::openat(fd_.get(), name.c_str(), flags | LookupFlags)));
}

FileDescriptor Directory::createFile(const std::string& name, mode_t mode) const
{
    return blocking(FileDescriptor(::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | LookupFlags, mode)));
}

FileDescriptor Directory::openLocked(const std::string& name, int flags, int lock, std::optional<mode_t> createMode,
                                     bool& created, std::chrono::milliseconds patience) const
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        created = false;
        FileDescriptor fd = openFile(name, flags);
        if (!fd && errno == ENOENT && createMode) {
            fd = createFile(name, *createMode);
            created = bool(fd);
            if (!fd && errno == EEXIST)
                continue;
        }
        if (!fd)
            return fd;
        // Waiting for the lock a few milliseconds at a time keeps the patience a bound.
        while (::flock(fd.get(), lock | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return FileDescriptor();
            if (std::chrono::steady_clock::now() >= deadline) {
                errno = ETIMEDOUT;
                return FileDescriptor();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (holds(name, fd.get()))
            return fd;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return FileDescriptor();
        }
    }
}

FileDescriptor Directory::createFreshFile(const std::string& prefix, mode_t mode, std::string& name) const
{
    FileDescriptor fd;
    takeFreshName(prefix, name, [&](const std::string& candidate) {
        fd = createFile(candidate, mode);
        return static_cast<bool>(fd);
    });
    return fd;
}

std::optional<Directory> Directory::makePrivateDirectory(const std::string& prefix, std::string& name) const
{
    if (!takeFreshName(prefix, name, [&](const std::string& candidate) {
            return ::mkdirat(fd_.get(), candidate.c_str(), 0700) == 0;
        }))
        return std::nullopt;
    std::optional<Directory> made = openDirectory(name);
    if (!made)
        return std::nullopt;
    // Whoever may write here can have renamed a directory of their own to the name meanwhile.
    if (!made->ownedByThisAccount())
        return std::nullopt;
    // The mode again, so that default access lists inherited from here grant nothing.
    if (::fchmod(made->fd(), 0700) != 0)
        return std::nullopt;
    return made;
}

bool Directory::ownedByThisAccount() const
{
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        return false;
    if (info.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

std::optional<Directory> Directory::duplicate() const
{
    FileDescriptor fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd)
        return std::nullopt;
    return Directory(path_, std::move(fd));
}

std::string Directory::whyNotOpened(const std::string& name, int error) const
{
    // Opening a FIFO for writing without a reader, or a device without its driver, fails with
    // a text that would not tell what stands there.
    if (error == ELOOP)
        return fileErrorText(error);
    if (const std::optional<struct stat> entry = entryStatus(name);
        entry && !S_ISREG(entry->st_mode) && !S_ISDIR(entry->st_mode))
        return "It is " + fileKindText(entry->st_mode) + ", not a regular file";
    return fileErrorText(error);
}

std::optional<struct stat> Directory::entryStatus(const std::string& name) const
{
    struct stat info {};
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info;
}

bool Directory::holds(const std::string& name, int fd) const
{
    struct stat held {};
    const std::optional<struct stat> current = entryStatus(name);
    return current && ::fstat(fd, &held) == 0 && sameFile(held, *current);
}

bool Directory::removeFile(const std::string& name) const
{
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool Directory::removeFileHolding(const std::string& name, int fd) const
{
    if (!holds(name, fd)) {
        errno = EBUSY;
        return false;
    }
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

bool Directory::removeTree(const std::string& name) const
{
    const FileDescriptor below = openDirectoryAt(fd_.get(), name.c_str());
    if (!below)
        return errno == ENOENT;
    return emptyDirectory(below.get()) && (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool Directory::removeContents() const { return emptyDirectory(fd_.get()); }

bool Directory::removeDirectoryHolding(const std::string& name, int fd) const
{
    if (!holds(name, fd)) {
        errno = EBUSY;
        return false;
    }
    return ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::rename(const std::string& name, const Directory& target, const std::string& newName) const
{
    return ::renameat(fd_.get(), name.c_str(), target.fd(), newName.c_str()) == 0;
}

std::vector<std::string> Directory::entries() const { return directoryEntries(fd_.get()); }

std::string fileProblem(int fd, const std::function<bool(uid_t)>& ownerExpected)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemErrorText(errno);
    if (!S_ISREG(info.st_mode))
        return "It is " + fileKindText(info.st_mode) + ", not a regular file";
    if (info.st_nlink != 1)
        return format("It has %lu names (hard links), not one", static_cast<unsigned long>(info.st_nlink));
    if (ownerExpected && !ownerExpected(info.st_uid))
        return format("It belongs to the account %u, which has no business writing it",
                      static_cast<unsigned>(info.st_uid));
    return {};
}

std::string fileKindText(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "a file of an unknown kind";
    }
}

std::string fileErrorText(int errorNumber)
{
    if (errorNumber == ELOOP)
        return "It is a symbolic link, which is never followed there";
    if (errorNumber == ETIMEDOUT)
        return "Another process kept it locked, or kept replacing it, for too long";
    return systemErrorText(errorNumber);
}

}  // namespace vyn
