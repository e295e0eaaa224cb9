#pragma once
#include "platform/FileDescriptor.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Whole reads and writes over file descriptors. Every loop here resumes after a signal
// (EINTR) and after a short transfer; a failure leaves errno set.

namespace vyn {

// One read of up to size bytes: the count, 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* buffer, size_t size);
// Reads from the descriptor to its end, appending to content.
bool readAll(int fd, std::string& content);
// The whole content of a file; nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

// Writes every byte. A device that takes nothing more (write returning 0) fails with ENOSPC.
bool writeAll(int fd, std::string_view data);
// The same on a socket, without the broken-pipe signal when the peer has gone.
bool sendAll(int fd, std::string_view data);
// One send of up to all of data, without the broken-pipe signal: the count sent, -1 on an error
// (EAGAIN when a non-blocking socket takes nothing now).
ssize_t sendSome(int fd, std::string_view data);

// Copies the rest of one descriptor into the other; more than limit bytes fail with ENOSPC
// (whatever was copied stays), so a source that never ends cannot fill the disk.
bool copyAll(int from, int to, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Creates a new file that nobody else can have prepared: exclusive creation, never through a
// symbolic link, with the given permissions (the process's umask applies on top). Fails with
// EEXIST when the name is taken, by whatever kind of file.
FileDescriptor createPrivateFile(const std::string& path, mode_t mode = 0600);

}  // namespace vyn
