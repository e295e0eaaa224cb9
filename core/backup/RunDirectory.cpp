#include "core/backup/RunDirectory.h"

#include "platform/AccessControl.h"
#include "platform/Error.h"
#include "platform/ProgramPaths.h"

#include <cerrno>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

std::optional<uid_t> accountId(const std::string& account)
{
    if (account.empty())
        return std::nullopt;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    if (::getpwnam_r(account.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

[[noreturn]] void cannotCreate(const std::string& tempDir, const std::string& reason)
{
    throw Error(format("Cannot create a run directory in \"%s\".", tempDir.c_str()), reason);
}

}  // namespace

RunDirectory RunDirectory::create(const std::string& tempDir, const std::string& serverAccount)
{
    std::optional<Directory> parent = Directory::open(tempDir);
    if (!parent)
        cannotCreate(tempDir, systemErrorText(errno));
    // Fresh and made exclusively, owner-only; the temporary directory's sticky bit keeps
    // everybody else from renaming or removing it.
    std::string path = tempDir + NamePrefix + "XXXXXX";
    if (!::mkdtemp(path.data()))
        cannotCreate(tempDir, systemErrorText(errno));
    const std::string name = extractFileName(path);
    auto fail = [&](const std::string& reason) {
        parent->removeTree(name);
        cannotCreate(tempDir, reason);
    };
    std::optional<Directory> directory = parent->openDirectory(name);
    struct stat info {};
    // A stale-run sweep of another process of this account may take it between creation and
    // lock: then it is gone, and the run says so rather than making another one.
    if (!directory || ::flock(directory->fd(), LOCK_EX | LOCK_NB) != 0 || ::fstat(directory->fd(), &info) != 0 ||
        info.st_nlink == 0 || info.st_uid != ::geteuid())
        fail(systemErrorText(errno));
    std::optional<Directory> serverFolder = directory->makeDirectory(ServerFolder, 0700);
    if (!serverFolder)
        fail(systemErrorText(errno));

    const std::optional<uid_t> server = accountId(serverAccount);
    const bool grant = server && *server != ::geteuid();
    // The server may pass through the run's directory and write its folder; what it writes
    // there the run may read. Nothing else of the run is within its reach.
    if (grant && (!grantAccess(directory->fd(), {{*server, S_IXOTH}}) ||
                  !grantAccess(serverFolder->fd(), {{*server, S_IRWXO}}) ||
                  !grantAccessByDefault(serverFolder->fd(), {{::geteuid(), S_IROTH | S_IWOTH}})))
        fail(format("The database server's account \"%s\" cannot be given access to it. %s", serverAccount.c_str(),
                    systemErrorText(errno).c_str()));
    return RunDirectory(std::move(*parent), name, std::move(*directory), std::move(*serverFolder),
                        grant ? server : std::nullopt);
}

namespace {

// Removes a run's directory, first taking back the server's access: setting the mode sets the
// access list's mask, so nobody but the owner can put anything in while it is emptied.
void removeRunDirectory(const Directory& parent, const std::string& name, int fd)
{
    ::fchmod(fd, 0700);
    parent.removeTree(name);
}

}  // namespace

RunDirectory::~RunDirectory()
{
    if (directory_.fd() >= 0)
        removeRunDirectory(parent_, name_, directory_.fd());
}

void RunDirectory::removeStale(const std::string& tempDir)
{
    const std::optional<Directory> parent = Directory::open(tempDir);
    if (!parent)
        return;
    for (const std::string& name : parent->entries()) {
        if (!name.starts_with(NamePrefix))
            continue;
        const std::optional<Directory> directory = parent->openDirectory(name);
        struct stat info {};
        // Only our own, and only one whose run no longer holds it.
        if (directory && ::fstat(directory->fd(), &info) == 0 && info.st_uid == ::geteuid() &&
            ::flock(directory->fd(), LOCK_EX | LOCK_NB) == 0)
            removeRunDirectory(*parent, name, directory->fd());
    }
}

}  // namespace vyn
