#include "platform/ReplacementFile.h"

#include "platform/ProgramPaths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

std::optional<ReplacementFile> ReplacementFile::create(const Directory& directory, const std::string& target,
                                                       mode_t mode, const std::string& temporaryName)
{
    FileDescriptor held(::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0));
    if (!held)
        return std::nullopt;
    std::string temporary = temporaryName;
    FileDescriptor fd;
    if (temporary.empty()) {
        // ".<name>." and six random characters, the name cut short where the whole would pass
        // the file-name limit.
        constexpr size_t Suffix = 7;
        fd = directory.createFreshFile(("." + target).substr(0, NAME_MAX - Suffix) + ".", mode, temporary);
    } else {
        fd = directory.createFile(temporary, mode);
    }
    if (!fd)
        return std::nullopt;
    ReplacementFile replacement(std::move(held), target, std::move(temporary), std::move(fd));
    // Exactly the mode asked for, whatever the umask.
    if (::fchmod(replacement.fd(), mode) != 0)
        return std::nullopt;
    return replacement;
}

std::optional<ReplacementFile> ReplacementFile::create(const std::string& targetPath, mode_t mode)
{
    const std::optional<Directory> directory = Directory::open(extractFilePath(targetPath));
    if (!directory)
        return std::nullopt;
    return create(*directory, extractFileName(targetPath), mode);
}

std::optional<ReplacementFile> ReplacementFile::createLike(const Directory& directory, const std::string& target,
                                                           const struct stat& original)
{
    std::optional<ReplacementFile> replacement = create(directory, target, original.st_mode & 07777);
    // Root keeps the owner too; anyone else keeps the group where it is one of theirs, and
    // otherwise the file has the creator's group (or the set-group-ID directory's).
    const uid_t owner = ::geteuid() == 0 ? original.st_uid : static_cast<uid_t>(-1);
    if (replacement) [[maybe_unused]]
        const int kept = ::fchown(replacement->fd(), owner, original.st_gid);
    return replacement;
}

ReplacementFile::ReplacementFile(FileDescriptor directory, std::string target, std::string temporary, FileDescriptor fd)
    : directory_(std::move(directory)), target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd))
{}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      pending_(other.pending_)
{
    other.pending_ = false;
}

ReplacementFile::~ReplacementFile()
{
    if (pending_)
        ::unlinkat(directory_.get(), temporary_.c_str(), 0);
}

bool ReplacementFile::commit()
{
    if (::fsync(fd_.get()) != 0)
        return false;
    const int directory = directory_.get();
    const char* temporary = temporary_.c_str();
    const char* target = target_.c_str();
    // The new file and the old one change names in one step, and the old one goes only once
    // the target is seen to be the new file. Whoever may write the directory can put something
    // else under the temporary name before the exchange; then the exchange is undone, and the
    // old file stays in place.
    if (::renameat2(directory, temporary, directory, target, RENAME_EXCHANGE) == 0) {
        if (!holdsWritten(target)) {
            ::renameat2(directory, temporary, directory, target, RENAME_EXCHANGE);
            errno = EBUSY;
            return false;
        }
        ::unlinkat(directory, temporary, 0);
    } else if (errno == ENOENT) {
        // Nothing to replace yet.
        if (::renameat2(directory, temporary, directory, target, RENAME_NOREPLACE) != 0)
            return false;
    } else if (errno == EINVAL) {
        // A file system that cannot exchange (a network share): replaced, then looked at.
        if (::renameat(directory, temporary, directory, target) != 0)
            return false;
    } else {
        return false;
    }
    pending_ = false;
    if (!holdsWritten(target)) {
        errno = EBUSY;
        return false;
    }
    return fd_.close();
}

bool ReplacementFile::holdsWritten(const char* name) const
{
    struct stat written {};
    struct stat current {};
    return ::fstat(fd_.get(), &written) == 0 && ::fstatat(directory_.get(), name, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
           written.st_dev == current.st_dev && written.st_ino == current.st_ino;
}

}  // namespace vyn
