#include "platform/FileDescriptor.h"

#include <unistd.h>

namespace vyn {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd) noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool FileDescriptor::close() noexcept
{
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    return fd_ < 0 || ::close(release()) == 0;
}

}  // namespace vyn
