#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::vector<std::string> directoryEntries(int directoryFd)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return names;
    // The copy shares the reading position of the original: from the beginning.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

std::vector<std::string> directoryEntries(const std::string& path)
{
    const FileDescriptor fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? directoryEntries(fd.get()) : std::vector<std::string>();
}

bool emptyDirectory(int fd)
{
    bool emptied = true;
    for (const std::string& name : directoryEntries(fd)) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        const FileDescriptor below(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        emptied = below && emptyDirectory(below.get()) && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
    }
    return emptied;
}

}  // namespace vyn
