#include "tests/packer/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace piarfuzz {

MemoryFile::MemoryFile(const char* name, const std::uint8_t* data, std::size_t size) : fd_(::memfd_create(name, 0))
{
    if (fd_ < 0)
        throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n <= 0)
            throw std::runtime_error("memfd write failed");
        done += static_cast<std::size_t>(n);
    }
}

MemoryFile::~MemoryFile() { ::close(fd_); }

std::string MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace piarfuzz
