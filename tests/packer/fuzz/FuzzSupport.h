#pragma once
#include "tests/support/ScratchDir.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace piarfuzz {

// An anonymous in-memory file, reachable by path through /proc/self/fd.
class MemoryFile {
public:
    MemoryFile(const char* name, const std::uint8_t* data, std::size_t size);
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();
    int fd() const { return fd_; }
    std::string path() const;

private:
    int fd_;
};

// A fresh private directory, removed with its contents when done.
}  // namespace piarfuzz
