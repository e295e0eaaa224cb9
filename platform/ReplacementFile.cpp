#include "platform/ReplacementFile.h"

#include "platform/FileIo.h"
#include "platform/ProgramPaths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

// ".<name>.XXXXXX" in the target's directory, the name cut short where the whole would pass
// the file-name limit.
std::string temporaryPattern(const std::string& target)
{
    constexpr size_t Suffix = 7;  // ".XXXXXX"
    const std::string name = "." + extractFileName(target);
    return extractFilePath(target) + name.substr(0, NAME_MAX - Suffix) + ".XXXXXX";
}

}  // namespace

std::optional<ReplacementFile> ReplacementFile::create(const std::string& target, mode_t mode,
                                                       const std::string& temporaryPath)
{
    std::string temporary = temporaryPath;
    FileDescriptor fd;
    if (temporary.empty()) {
        temporary = temporaryPattern(target);
        fd.reset(::mkostemp(temporary.data(), O_CLOEXEC));
    } else {
        fd = createPrivateFile(temporary, mode);
    }
    if (!fd)
        return std::nullopt;
    if (::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return std::nullopt;
    }
    return ReplacementFile(target, std::move(temporary), std::move(fd));
}

std::optional<ReplacementFile> ReplacementFile::createLike(const std::string& target, const struct stat& original)
{
    std::optional<ReplacementFile> replacement = create(target, original.st_mode & 07777);
    if (replacement && ::geteuid() == 0) [[maybe_unused]]
        const int ignored = ::fchown(replacement->fd(), original.st_uid, original.st_gid);
    return replacement;
}

ReplacementFile::ReplacementFile(std::string target, std::string temporary, FileDescriptor fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd))
{}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      pending_(other.pending_)
{
    other.pending_ = false;
}

ReplacementFile::~ReplacementFile()
{
    if (pending_)
        ::unlink(temporary_.c_str());
}

bool ReplacementFile::commit()
{
    const bool synced = ::fsync(fd_.get()) == 0;
    const bool closed = fd_.close();
    if (!synced || !closed || std::rename(temporary_.c_str(), target_.c_str()) != 0)
        return false;
    pending_ = false;
    return true;
}

}  // namespace vyn
