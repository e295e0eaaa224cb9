#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vyn {

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFileAtPath(int fd, const std::string& path)
{
    struct stat held {};
    struct stat current {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

std::vector<std::string> directoryEntries(int directoryFd)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::dup(directoryFd));
    if (!listing)
        return names;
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

bool createDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

namespace {

// Empties the directory open at fd, entry by entry, descending only into real directories.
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

}  // namespace

bool removeDirectoryTree(const std::string& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT;
    return emptyDirectory(fd.get()) && (::rmdir(path.c_str()) == 0 || errno == ENOENT);
}

bool copyFile(const std::string& source, const std::string& target, mode_t mode, const std::string& temporaryPath)
{
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    std::optional<ReplacementFile> copy = ReplacementFile::create(target, mode, temporaryPath);
    return copy && copyAll(in.get(), copy->fd()) && copy->commit();
}

}  // namespace vyn
