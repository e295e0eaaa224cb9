#pragma once

#include "packer/format/Keychain.h"

#include <map>
#include <string>

namespace piar {

// Reads every entry of the archive back through libarchive and checks its size and CRC32 against
// the headers. Entries named in `sources` are also compared byte for byte with those files.
// An encrypted archive is read with the keys of `keys` (decrypted by piar, decoded by
// libarchive). Throws PiarError: ArchiveCorrupt for damaged structure (and an encrypted archive
// without `keys`), TestFailed for differing data, WrongPassword.
void testArchive(const std::string& path, const std::map<std::string, std::string>& sources = {},
                 Keychain* keys = nullptr);

}  // namespace piar
