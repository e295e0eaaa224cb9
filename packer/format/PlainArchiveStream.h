#pragma once

#include "packer/base/FileDescriptor.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/LibarchiveReader.h"
#include "packer/format/Rar5Crypto.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace piar {

// The file entries of an encrypted archive as a plain RAR 5.0 archive, made as it is read: each
// header rebuilt without its encryption record (and without the CRC32 where the archive stores
// it turned through the key: the caller checks that one with IndexEntry::crcMatches), each
// entry's data decrypted (a stored entry's padding cut off). libarchive, which reads no encrypted
// RAR 5.0, decodes this stream; memory is a read buffer, whatever the archive's size.
class PlainArchiveStream {
public:
    // `index` was read with the password, so every encrypted entry has its keys; it must outlive
    // the stream.
    PlainArchiveStream(const std::string& path, const ArchiveIndex& index);

    // Fills up to `size` bytes; returns how many, 0 at the end. Throws PiarError.
    std::size_t read(void* data, std::size_t size);

private:
    // Literal bytes (a header), or the data of an entry: `length` bytes of it, decrypted.
    struct Part {
        std::string bytes;
        const IndexEntry* entry = nullptr;
        std::uint64_t length = 0;
    };

    std::size_t readData(Part& part, unsigned char* out, std::size_t size);

    std::string path_;
    FileDescriptor file_;
    std::vector<Part> parts_;
    std::size_t part_ = 0;
    std::uint64_t done_ = 0;  // bytes of the current part handed out
    std::uint64_t read_ = 0;  // bytes of the current entry's data read from the archive
    std::optional<rar5::CbcCipher> cipher_;
    std::vector<unsigned char> buffer_;  // decrypted data not yet handed out
    std::size_t bufferStart_ = 0;
};

// A reader of the archive's entries: libarchive on the file itself, or on its plain stream when
// the archive is encrypted (`index` read with the password, outliving the reader).
std::unique_ptr<LibarchiveReader> openEntryReader(const std::string& path, const ArchiveIndex& index);

}  // namespace piar
