#include "platform/ReplacementFile.h"

#include "platform/ProgramPaths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

// A fresh name made for a target: ".<target>." and six random characters, the target's part cut
// short where the whole would pass the file-name limit.
constexpr size_t RandomPart = 6;
std::string freshNamePrefix(const std::string& target)
{
    return ("." + target).substr(0, NAME_MAX - RandomPart - 1) + ".";
}

}  // namespace

std::optional<ReplacementFile> ReplacementFile::create(const Directory& directory, const std::string& target,
                                                       mode_t mode, const std::string& temporaryName)
{
    std::optional<Directory> held = directory.duplicate();
    if (!held)
        return std::nullopt;
    std::string temporary = temporaryName;
    FileDescriptor fd;
    if (temporary.empty()) {
        fd = directory.createFreshFile(freshNamePrefix(target), mode, temporary);
    } else {
        fd = directory.createFile(temporary, mode);
    }
    if (!fd)
        return std::nullopt;
    ReplacementFile replacement(std::move(*held), target, std::move(temporary), std::move(fd));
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

ReplacementFile::ReplacementFile(Directory directory, std::string target, std::string temporary, FileDescriptor fd)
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
        directory_.removeFile(temporary_);
}

std::optional<std::string> ReplacementFile::targetOfPrivateDirectory(const std::string& name)
{
    if (name.size() < RandomPart + 3 || name.size() >= NAME_MAX || name.front() != '.' ||
        name[name.size() - RandomPart - 1] != '.')
        return std::nullopt;
    return name.substr(1, name.size() - RandomPart - 2);
}

bool ReplacementFile::removeLeftPrivateDirectory(const Directory& directory, const std::string& name)
{
    const std::optional<Directory> left = directory.openDirectory(name);
    return left && left->ownedByThisAccount() && left->removeContents() &&
           directory.removeDirectoryHolding(name, left->fd());
}

bool ReplacementFile::commit()
{
    if (::fsync(fd_.get()) != 0)
        return false;
    std::string privateName;
    const std::optional<Directory> privateDirectory =
        directory_.makePrivateDirectory(freshNamePrefix(target_), privateName);
    if (!privateDirectory)
        return false;
    const bool placed = placeThrough(*privateDirectory);
    const int error = errno;
    // What is left in it (the old file, or what was put at the temporary name instead of the
    // file written) goes with it; nothing else can have been put there.
    privateDirectory->removeContents();
    directory_.removeDirectoryHolding(privateName, privateDirectory->fd());
    if (!placed) {
        errno = error;
        return false;
    }
    if (!directory_.holds(target_, fd_.get())) {
        errno = EBUSY;
        return false;
    }
    return fd_.close();
}

bool ReplacementFile::placeThrough(const Directory& privateDirectory)
{
    // Out of the shared directory first: whatever stands at the temporary name now is moved, and
    // then looked at where nobody else can change it.
    const bool moved = directory_.rename(temporary_, privateDirectory, target_);
    if (!moved && errno != ENOENT)
        return false;
    pending_ = false;
    if (!moved || !privateDirectory.holds(target_, fd_.get())) {
        errno = EBUSY;
        return false;
    }
    // A directory at the target is not a file to replace (and one of another account could not
    // be moved out of the way).
    if (const std::optional<struct stat> current = directory_.entryStatus(target_);
        current && S_ISDIR(current->st_mode)) {
        errno = EISDIR;
        return false;
    }
    const int from = privateDirectory.fd();
    const int to = directory_.fd();
    const char* name = target_.c_str();
    if (::renameat2(from, name, to, name, RENAME_EXCHANGE) == 0)
        return true;
    if (errno == ENOENT)  // nothing to replace yet
        return ::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0;
    if (errno == EINVAL)  // a file system that cannot exchange (a network share): replaced
        return ::renameat(from, name, to, name) == 0;
    return false;
}

}  // namespace vyn
