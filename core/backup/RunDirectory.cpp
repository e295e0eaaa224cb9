#include "core/backup/RunDirectory.h"

#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

FileDescriptor openDirectory(const std::string& path)
{
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<gid_t> groupOfAccount(const std::string& account)
{
    if (account.empty())
        return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    if (::getpwnam_r(account.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return found->pw_gid;
}

}  // namespace

std::optional<RunDirectory> RunDirectory::create(const std::string& tempDir, const std::string& serverAccount)
{
    for (;;) {
        std::string path = tempDir + NamePrefix + "XXXXXX";
        if (!::mkdtemp(path.data()))
            return std::nullopt;
        FileDescriptor fd = openDirectory(path);
        if (!fd) {
            const int error = errno;
            ::rmdir(path.c_str());
            errno = error;
            return std::nullopt;
        }
        struct stat info {};
        // A stale-run sweep of another process may have taken it between creation and lock; that
        // sweep removes it, and this run makes another.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &info) != 0 || info.st_nlink == 0)
            continue;
        if (const std::optional<gid_t> server = groupOfAccount(serverAccount);
            server && ::fchown(fd.get(), static_cast<uid_t>(-1), *server) == 0)
            ::fchmod(fd.get(), 0770);
        return RunDirectory(includeTrailingPathDelimiter(path), std::move(fd));
    }
}

RunDirectory::~RunDirectory()
{
    if (lock_)
        removeDirectoryTree(path_);
}

void RunDirectory::removeStale(const std::string& tempDir)
{
    for (const std::string& name : directoryEntries(tempDir)) {
        if (!name.starts_with(NamePrefix))
            continue;
        const std::string path = tempDir + name;
        const FileDescriptor fd = openDirectory(path);
        struct stat info {};
        // Only our own, and only one whose run no longer holds it.
        if (fd && ::fstat(fd.get(), &info) == 0 && info.st_uid == ::geteuid() &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            removeDirectoryTree(path);
    }
}

}  // namespace vyn
