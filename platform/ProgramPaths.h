#pragma once
#include <string>

namespace vyn {

// The path separator that ends every prepared directory text.
inline constexpr char PathDelim = '/';

// Full path of the running executable.
std::string executablePath();
// Its directory, with the trailing separator.
std::string executableDirectory();
// Its file name alone.
std::string programFileName();

// The directory part of a path, trailing separator included; empty when it has none.
std::string extractFilePath(const std::string& path);
// The file name part of a path.
std::string extractFileName(const std::string& path);
// The path with a separator appended when it does not end with one.
std::string includeTrailingPathDelimiter(const std::string& path);

}  // namespace vyn
