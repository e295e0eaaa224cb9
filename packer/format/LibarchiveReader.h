#pragma once

#include "packer/base/PiarError.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace piar {

// Walks the entries of an archive through libarchive, the independent RAR 5.0 decoder.
class LibarchiveReader {
public:
    explicit LibarchiveReader(const std::string& path);
    // Reads the archive from `source` (which fills up to the size asked and returns how many
    // bytes, 0 at the end, or throws); `path` names it in messages. What `source` throws ends
    // the reading and is thrown again by next() or readData().
    using ByteSource = std::function<std::size_t(void*, std::size_t)>;
    LibarchiveReader(const std::string& path, ByteSource source);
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
    static long readCallback(struct archive*, void* self, const void** buffer);
    [[noreturn]] void fail(ExitCode code, const char* fallback);

    std::string path_;
    ByteSource source_;
    std::vector<unsigned char> sourceBuffer_;
    std::exception_ptr sourceError_;
    struct archive* archive_ = nullptr;
    struct archive_entry* entry_ = nullptr;
};

}  // namespace piar
