#pragma once

#include <string>

namespace piar {

// Text safe to print on a terminal: control characters (C0, DEL, C1), bytes that are not UTF-8
// and the backslash become \xHH (backslash: \\), everything else stays as it is. Names of
// entries and files pass through this before piar prints them.
std::string printable(const std::string& text);

}  // namespace piar
