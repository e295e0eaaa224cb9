#pragma once

#include "packer/base/Secret.h"

#include <string>
#include <vector>

namespace piar {

struct FileToAdd {
    std::string storedName;  // name inside the archive
    std::string sourcePath;  // where to read it
};

struct UpdateOptions {
    int level = 3;         // 0 stores, 1..5 compress with growing effort
    bool test = false;     // read the new archive back before it replaces the old one
    unsigned threads = 1;  // compression threads; the archive is the same for any number
    // Set: encrypt data and headers with this password (AES-256, a random salt per archive);
    // only a new archive is written so.
    PasswordSource password;
};

// Adds the files to the archive, creating it or replacing same-named entries and keeping the
// rest. The new archive is written beside the old one under a temporary name and renamed over it
// only once complete (and tested, when asked), so the archive's name never shows a partial file.
// An encrypted archive is never updated; with a password, an archive that exists is refused
// (PiarError(ArchiveCorrupt)) before anything is written.
void updateArchive(const std::string& archivePath, const std::vector<FileToAdd>& files, const UpdateOptions& options);

}  // namespace piar
