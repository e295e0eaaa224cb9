#pragma once

#include "packer/format/Keychain.h"

#include <string>

namespace piar {

// Writes the data of the one file entry named `name` (its stored name) to the descriptor `fd`,
// streamed with bounded memory whatever its size, and checks its size and CRC32 after the last
// byte: a mismatch throws PiarError(TestFailed) after the data was written, so a reader of `fd`
// must take only a successful end as good data. Before anything is written: no entry of that name
// is PiarError(NoMatch); two entries of that name, a directory or a link entry are
// PiarError(ArchiveCorrupt). A write that fails (a closed pipe among them: SIGPIPE is ignored
// from here on) is PiarError(WriteError). An encrypted archive is read with the keys of
// `keys`; a wrong password is PiarError(WrongPassword) before anything is written.
void printEntry(const std::string& path, const std::string& name, int fd, Keychain* keys = nullptr);

}  // namespace piar
