#pragma once

#include "packer/format/Rar5Container.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace piar {

// One file or service header of an archive, with where its bytes lie.
struct IndexEntry {
    bool service = false;
    bool directory = false;
    bool solid = false;
    std::string name;
    std::uint64_t unpackedSize = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t attributes = 0;
    std::uint64_t hostOs = 0;
    std::optional<std::uint32_t> mtime;
    std::optional<std::uint32_t> crc;
    unsigned method = 0;
    std::uint64_t dictionary = 0;
    // A file-system redirection record: the entry stands for a link or copy of `linkTarget`.
    rar5::Redirection redirection = rar5::Redirection::None;
    std::string linkTarget;
    std::uint64_t headerOffset = 0;  // first byte of the header's CRC field
    std::uint64_t headerSize = 0;    // CRC field through the end of the header
    std::uint64_t dataOffset = 0;
};

// The headers of a RAR 5.0 archive, each checked against its CRC; the archive must end with an
// end-of-archive header and every data area must lie inside the file.
struct ArchiveIndex {
    bool solid = false;
    bool volume = false;
    bool encrypted = false;
    std::vector<IndexEntry> entries;

    // Throws PiarError(ArchiveCorrupt) for anything that is not a complete, intact archive.
    static ArchiveIndex read(const std::string& path);
};

}  // namespace piar
