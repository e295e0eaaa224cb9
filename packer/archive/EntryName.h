#pragma once

#include <string>
#include <vector>

namespace piar {

// Splits an entry name into its components, or returns false when it is not a safe relative name
// (empty, absolute, holding "..", a NUL or nothing but separators).
bool splitEntryName(const std::string& name, std::vector<std::string>& components);

}  // namespace piar
