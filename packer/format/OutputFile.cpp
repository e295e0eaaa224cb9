#include "packer/format/OutputFile.h"

#include "packer/base/PiarError.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace piar {

namespace {
constexpr std::size_t bufferSize = 1u << 20;
}

OutputFile::OutputFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path))
{
    buffer_.reserve(bufferSize);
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
        if (!writeAll(fd_.get(), p, size))
            fail("write failed");
        return;
    }
    buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::flush()
{
    if (!writeAll(fd_.get(), buffer_.data(), buffer_.size()))
        fail("write failed");
    buffer_.clear();
}

void OutputFile::patch(std::uint64_t offset, const std::string& bytes)
{
    flush();
    if (!writeAllAt(fd_.get(), bytes.data(), bytes.size(), offset))
        fail("write failed");
}

void OutputFile::truncate(std::uint64_t offset)
{
    flush();
    if (::ftruncate(fd_.get(), static_cast<off_t>(offset)) != 0 ||
        ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        fail("truncate failed");
    offset_ = offset;
}

void OutputFile::commit()
{
    flush();
    if (::fsync(fd_.get()) != 0)
        fail("sync failed");
    if (!fd_.close())
        fail("close failed");
}

}  // namespace piar
