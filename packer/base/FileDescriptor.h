#pragma once

#include "packer/base/PiarError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace piar {

// An open file descriptor, closed once: when dropped, or by close() where the close's own
// failure matters (a file just written).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release();
    // Closes now; false with errno set when the close failed.
    bool close();

private:
    int fd_ = -1;
};

// The read and write loops of piar: interrupted calls are retried and short transfers continued.
// Each returns false (or -1) with errno set when a call fails.

// Reads up to `size` bytes; returns how many (0 at the end of the file), or -1.
long readSome(int fd, void* data, std::size_t size);
// Reads up to `size` bytes at `offset`, as many as the file holds there; returns how many, or -1.
long readAt(int fd, void* data, std::size_t size, std::uint64_t offset);
// Writes all `size` bytes.
bool writeAll(int fd, const void* data, std::size_t size);
// Writes all `size` bytes at `offset`.
bool writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Opens a file to read whose kind is checked before anything is read: what is not a regular file
// (a FIFO, a device, a socket, a directory) is refused without being waited on, since it is
// looked at before the open and the open itself never blocks. A symbolic link is followed.
// `directory` is an open directory, or AT_FDCWD for `name` as given. Throws PiarError(`code`)
// naming `shown` and, for the wrong kind, what it is. `status` receives the opened file's stat.
FileDescriptor openRegularFile(int directory, const std::string& name, const std::string& shown, struct stat& status,
                               ExitCode code = ExitCode::FileNotReadable);

// What kind of file a mode describes, for messages ("a FIFO", "a directory", ...).
const char* fileKind(mode_t mode);

}  // namespace piar
