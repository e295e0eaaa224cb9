#include "packer/base/FileDescriptor.h"

#include "packer/base/PiarError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace piar {

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool FileDescriptor::close()
{
    // The descriptor is gone after close() whatever it reports, so it is never closed twice.
    return ::close(release()) == 0;
}

long readSome(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

long readAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    auto p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

namespace {

// Writes all `size` bytes through `write(pointer, count, done)`, one write(2) or pwrite(2).
template <typename Write>
bool writeLoop(const void* data, std::size_t size, const Write& write)
{
    auto p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(p + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size)
{
    return writeLoop(data, size, [fd](const char* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    return writeLoop(data, size, [fd, offset](const char* p, std::size_t n, std::size_t done) {
        return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
    });
}

const char* fileKind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "of an unknown kind";
    }
}

FileDescriptor openRegularFile(int directory, const std::string& name, const std::string& shown, struct stat& status,
                               ExitCode code)
{
    const auto notRegular = [&] {
        return PiarError(code, shown + ": not a regular file (" + fileKind(status.st_mode) + ")");
    };
    // A look first, so that no device is ever opened (opening some has effects of its own).
    if (::fstatat(directory, name.c_str(), &status, 0) == 0 && !S_ISREG(status.st_mode))
        throw notRegular();
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, opening it without a writer
    // would wait for ever; what was opened is checked below before anything is read.
    FileDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        throw PiarError(code, shown + ": cannot open: " + std::strerror(errno));
    if (::fstat(fd.get(), &status) != 0)
        throw PiarError(code, shown + ": cannot stat: " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw notRegular();
    // Reads of a regular file never wait anyway; blocking mode keeps read()'s plain meaning.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw PiarError(code, shown + ": cannot set up reading: " + std::strerror(errno));
    return fd;
}

}  // namespace piar
