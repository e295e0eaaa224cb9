#pragma once

#include "packer/base/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace piar {

// A buffered file written from start to end, with in-place patches of earlier bytes. Every
// failure throws PiarError(WriteError).
class OutputFile {
public:
    OutputFile(FileDescriptor fd, std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size);
    void write(const std::string& s) { write(s.data(), s.size()); }
    void patch(std::uint64_t offset, const std::string& bytes);
    void truncate(std::uint64_t offset);
    std::uint64_t offset() const { return offset_; }

    // Flushes, syncs to disk and closes.
    void commit();

private:
    void flush();
    [[noreturn]] void fail(const char* what) const;

    FileDescriptor fd_;
    std::string path_;
    std::vector<unsigned char> buffer_;
    std::uint64_t offset_ = 0;
};

}  // namespace piar
