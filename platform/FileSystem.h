#pragma once
#include <string>
#include <vector>

// Questions to the file system by name, where the name is the program's own or a configured
// one; names in directories that other accounts may write are used through platform/Directory.h.

namespace vyn {

// Whether something that is not a directory stands at the path (links followed).
bool fileExists(const std::string& path);
// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);
std::vector<std::string> directoryEntries(int directoryFd);
// Empties the directory open at fd, entry by entry, descending only into real directories (a
// link is removed, never followed).
bool emptyDirectory(int fd);

}  // namespace vyn
