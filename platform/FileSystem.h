#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// Questions to the file system and the few changes the services make to it by name.

namespace vyn {

// Whether something that is not a directory, or a directory, stands at the path (links
// followed).
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// Whether the open file is still the one at the path: false once another has been renamed
// over it (as a write beside and rename does) or it has been removed.
bool isFileAtPath(int fd, const std::string& path);
// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);
std::vector<std::string> directoryEntries(int directoryFd);
// Creates one directory level; the parent must exist.
bool createDirectory(const std::string& path);
// Deletes a file; true when it is gone, also when it was never there.
bool deleteFile(const std::string& path);
// Removes a directory and everything below it, never following a symbolic link: a link is
// removed, not what it points to. True when it is gone, also when it was never there.
bool removeDirectoryTree(const std::string& path);
// Replaces the target by a complete copy of the source with the given permissions: the copy is
// written beside the target (under temporaryPath when given) and renamed over it, so a failure
// leaves the target as it was and never writes through a link planted at its name.
bool copyFile(const std::string& source, const std::string& target, mode_t mode, const std::string& temporaryPath = {});

}  // namespace vyn
