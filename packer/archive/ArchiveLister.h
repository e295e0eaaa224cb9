#pragma once

#include <ostream>
#include <string>

namespace piar {

// Prints one line per entry: name, size, packed size, ratio, modification time, CRC32.
void listArchive(const std::string& path, std::ostream& out);

}  // namespace piar
