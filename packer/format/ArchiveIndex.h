#pragma once

#include "packer/format/Keychain.h"
#include "packer/format/Rar5Container.h"
#include "packer/format/Rar5Crypto.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace piar {

// How an entry's data is encrypted: its IV, whether its checksums are turned through the key, and
// the keys (null when the archive was read without a password).
struct EntryCrypt {
    rar5::Iv iv{};
    bool tweakedChecksums = false;
    std::shared_ptr<const rar5::ArchiveKeys> keys;
};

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
    std::uint64_t compression = 0;  // the header's compression information, as stored
    std::uint64_t dictionary = 0;
    // A file-system redirection record: the entry stands for a link or copy of `linkTarget`.
    rar5::Redirection redirection = rar5::Redirection::None;
    std::string linkTarget;
    std::optional<EntryCrypt> crypt;
    std::uint64_t headerOffset = 0;  // first byte of the header's CRC field
    std::uint64_t headerSize = 0;    // CRC field (or IV of an encrypted header) through the end of the header
    std::uint64_t dataOffset = 0;

    // Whether the CRC32 of the decoded data agrees with the header's (turned through the key
    // where the archive stores it so); true when the header has none.
    bool crcMatches(std::uint32_t crc) const;
};

// The headers of a RAR 5.0 archive, each checked against its CRC; the archive must end with an
// end-of-archive header and every data area must lie inside the file.
struct ArchiveIndex {
    bool solid = false;
    bool volume = false;
    bool encrypted = false;         // headers or some entry's data
    bool headersEncrypted = false;  // the archive starts with an encryption header
    std::vector<IndexEntry> entries;

    // Throws PiarError(ArchiveCorrupt) for anything that is not a complete, intact archive. An
    // encrypted archive takes its keys from `keys` (which asks for the password when its first
    // encryption record is met); a wrong password is PiarError(WrongPassword) at that record's
    // check value, before anything is decrypted. Without `keys` an archive with encrypted headers
    // ends at its encryption header (`encrypted`, no entries), and encrypted entries have no keys.
    static ArchiveIndex read(const std::string& path, Keychain* keys = nullptr);
};

}  // namespace piar
