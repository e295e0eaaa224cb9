#pragma once

#include "packer/format/OutputFile.h"
#include "packer/format/Rar5Crypto.h"

#include <cstdint>
#include <optional>
#include <string>

namespace piar {

struct IndexEntry;

// Writes the parts of a RAR 5.0 archive in order: start, entries, end. With keys, every header
// after the encryption header is encrypted (its own random IV, padded to the cipher's block), and
// so is each entry's data (its own random IV, padded to 16 bytes), with the CRC32 turned through
// the key.
class ArchiveWriter {
public:
    explicit ArchiveWriter(OutputFile& out, const rar5::ArchiveKeys* keys = nullptr) : out_(out), keys_(keys) {}

    void writeStart();
    // Compresses a regular file as one entry on up to `threads` threads (the output is the same
    // for any number); level 0 stores. A non-zero dictionaryLimit caps the level's dictionary
    // (and so the memory a reader needs). Returns the data's CRC32.
    std::uint32_t addFile(const std::string& storedName, const std::string& sourcePath, int level, unsigned threads,
                          std::uint64_t dictionaryLimit = 0);
    // Copies an entry of another archive unchanged, header and data (a plain archive only).
    void copyEntry(int sourceFd, const std::string& sourcePath, const IndexEntry& entry);
    void writeEnd();

private:
    // Compresses `size` bytes (as the file's size said when opened) with the level's settings for
    // that size; returns the bytes read.
    std::uint64_t compressData(int fd, const std::string& sourcePath, int level, std::uint64_t size,
                               std::uint64_t dictionary, unsigned threads, std::uint32_t& crc);
    std::uint64_t storeData(int fd, const std::string& sourcePath, std::uint32_t& crc);
    // A sealed header as it goes into the archive: as it is, or behind a fresh IV, encrypted.
    std::string stored(const std::string& sealed) const;
    // Entry data: written as it is, or encrypted with `iv` and padded by endData().
    void startData(const rar5::Iv& iv);
    void writeData(const void* data, std::size_t size);
    void endData();

    OutputFile& out_;
    const rar5::ArchiveKeys* keys_;
    std::optional<rar5::CbcCipher> dataCipher_;
    std::string pending_;  // encrypted data: bytes short of a whole block
};

}  // namespace piar
