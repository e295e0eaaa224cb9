#pragma once

#include <map>
#include <string>

namespace piar {

// Reads every entry of the archive back through libarchive and checks its size and CRC32 against
// the headers. Entries named in `sources` are also compared byte for byte with those files.
// Throws PiarError: ArchiveCorrupt for damaged structure, TestFailed for differing data.
void testArchive(const std::string& path, const std::map<std::string, std::string>& sources = {});

}  // namespace piar
