#include "platform/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyn {

namespace {

// The one write loop: put is write() or send(); it is called until every byte is out.
template <typename Put>
bool putAll(std::string_view data, Put put)
{
    while (!data.empty()) {
        const ssize_t done = put(data.data(), data.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return false;
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

}  // namespace

ssize_t readSome(int fd, char* buffer, size_t size)
{
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

bool readAll(int fd, std::string& content)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = readSome(fd, buffer, sizeof buffer);
        if (got <= 0)
            return got == 0;
        content.append(buffer, static_cast<size_t>(got));
    }
}

std::optional<std::string> readFile(const std::string& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string content;
    if (!fd || !readAll(fd.get(), content))
        return std::nullopt;
    return content;
}

bool writeAll(int fd, std::string_view data)
{
    return putAll(data, [fd](const char* bytes, size_t size) { return ::write(fd, bytes, size); });
}

bool sendAll(int fd, std::string_view data)
{
    return putAll(data, [fd](const char* bytes, size_t size) { return ::send(fd, bytes, size, MSG_NOSIGNAL); });
}

ssize_t sendSome(int fd, std::string_view data)
{
    ssize_t sent;
    do
        sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

bool copyAll(int from, int to, std::uint64_t limit)
{
    char buffer[65536];
    std::uint64_t left = limit;
    for (;;) {
        const ssize_t got = readSome(from, buffer, sizeof buffer);
        if (got <= 0)
            return got == 0;
        if (static_cast<std::uint64_t>(got) > left) {
            errno = ENOSPC;
            return false;
        }
        left -= static_cast<std::uint64_t>(got);
        if (!writeAll(to, std::string_view(buffer, static_cast<size_t>(got))))
            return false;
    }
}

FileDescriptor createPrivateFile(const std::string& path, mode_t mode)
{
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace vyn
