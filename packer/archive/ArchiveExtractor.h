#pragma once

#include <string>

namespace piar {

// Extracts every entry below `directory` (created when missing). Names that are absolute, hold
// "..", or would pass through or replace a symbolic link are refused, so nothing is written
// outside `directory`. Links stored in the archive are refused too.
void extractArchive(const std::string& path, const std::string& directory);

}  // namespace piar
