#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool createDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool copyFile(const std::string& source, const std::string& target, mode_t mode, const std::string& temporaryPath)
{
    const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    std::optional<ReplacementFile> copy = ReplacementFile::create(target, mode, temporaryPath);
    return copy && copyAll(in.get(), copy->fd()) && copy->commit();
}

}  // namespace vyn
