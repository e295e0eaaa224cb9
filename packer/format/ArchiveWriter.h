#pragma once

#include "packer/format/OutputFile.h"

#include <cstdint>
#include <string>

namespace piar {

struct IndexEntry;

// Writes the parts of a RAR 5.0 archive in order: start, entries, end.
class ArchiveWriter {
public:
    explicit ArchiveWriter(OutputFile& out) : out_(out) {}

    void writeStart();
    // Compresses a regular file as one entry on up to `threads` threads (the output is the same
    // for any number); level 0 stores. A non-zero dictionaryLimit caps the level's dictionary
    // (and so the memory a reader needs). Returns the data's CRC32.
    std::uint32_t addFile(const std::string& storedName, const std::string& sourcePath, int level, unsigned threads,
                          std::uint64_t dictionaryLimit = 0);
    // Copies an entry of another archive unchanged, header and data.
    void copyEntry(int sourceFd, const std::string& sourcePath, const IndexEntry& entry);
    void writeEnd();

private:
    // Compresses `size` bytes (as the file's size said when opened) with the level's settings for
    // that size; returns the bytes read.
    std::uint64_t compressData(int fd, const std::string& sourcePath, int level, std::uint64_t size,
                               std::uint64_t dictionary, unsigned threads, std::uint32_t& crc);
    std::uint64_t storeData(int fd, const std::string& sourcePath, std::uint32_t& crc);

    OutputFile& out_;
};

}  // namespace piar
