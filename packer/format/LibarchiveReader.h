#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct archive;
struct archive_entry;

namespace piar {

// Walks the entries of an archive through libarchive, the independent RAR 5.0 decoder.
class LibarchiveReader {
public:
    explicit LibarchiveReader(const std::string& path);
    ~LibarchiveReader();
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    // Advances to the next entry; false at the end. Throws PiarError(ArchiveCorrupt) on errors.
    bool next();
    std::string name() const;
    bool isDirectory() const;
    bool isRegular() const;
    unsigned mode() const;
    std::int64_t mtime() const;

    // Hands the decoded data of the current entry to `consume` in pieces, in order, on a second
    // thread while this one decodes what follows (see BlockPipe); returns when all of it has been
    // consumed. Throws PiarError(TestFailed) when the data cannot be decoded or fails its CRC,
    // and whatever `consume` throws.
    void readData(const std::function<void(const void*, std::size_t)>& consume);

private:
    std::string path_;
    struct archive* archive_ = nullptr;
    struct archive_entry* entry_ = nullptr;
};

}  // namespace piar
