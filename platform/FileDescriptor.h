#pragma once

namespace vyn {

// Owns one open file descriptor and closes it exactly once: when it is reset, closed or
// destroyed. Moving hands the descriptor on.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the held descriptor (errors ignored) and holds the new one.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor and reports whether the close succeeded, which matters after a
    // write: a failed close can be the first sign of lost data.
    bool close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace vyn
