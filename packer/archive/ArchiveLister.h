#pragma once

#include "packer/format/Keychain.h"

#include <ostream>
#include <string>

namespace piar {

// Prints one line per entry: name, size, packed size, ratio, modification time, CRC32 ("-" where
// the archive keeps it only turned through the key). An archive with encrypted headers is read
// with the keys of `keys`.
void listArchive(const std::string& path, std::ostream& out, Keychain* keys = nullptr);

}  // namespace piar
