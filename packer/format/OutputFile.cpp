#include "packer/format/OutputFile.h"

#include "packer/base/PiarError.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace piar {

namespace {
constexpr std::size_t bufferSize = 1u << 20;
}

OutputFile::OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buffer_.reserve(bufferSize); }

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::fail(const char* what) const
{
    throw PiarError(ExitCode::WriteError, path_ + ": " + what + ": " + std::strerror(errno));
}

void OutputFile::write(const void* data, std::size_t size)
{
    auto p = static_cast<const unsigned char*>(data);
    offset_ += size;
    if (buffer_.size() + size > bufferSize)
        flush();
    if (size >= bufferSize) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("write failed");
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return;
    }
    buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write failed");
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void OutputFile::patch(std::uint64_t offset, const std::string& bytes)
{
    flush();
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
        fail("write failed");
}

void OutputFile::truncate(std::uint64_t offset)
{
    flush();
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        fail("truncate failed");
    offset_ = offset;
}

void OutputFile::commit()
{
    flush();
    if (::fsync(fd_) != 0)
        fail("sync failed");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail("close failed");
}

}  // namespace piar
