#pragma once

#include "packer/format/Keychain.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace piar {

// Extracts every entry below `directory` (created when missing). Nothing is written outside
// `directory`: a name that would pass through or replace a symbolic link or a directory is
// refused (PiarError). A hard link entry becomes a hard link to the file an earlier entry was
// restored as. An entry that cannot be restored (an absolute name or one with "..", a symbolic
// link or another redirection piar does not restore, a hard link whose target is outside the
// extraction, not restored before it or changed since) is left out with one line on `err`, and
// the rest are restored; returns how many were left out. Damaged data and write errors throw
// PiarError and end the extraction. An encrypted archive is read with the keys of
// `keys`; a wrong password is PiarError(WrongPassword) before anything is written.
std::size_t extractArchive(const std::string& path, const std::string& directory, std::ostream& err,
                           Keychain* keys = nullptr);

}  // namespace piar
