#include "core/backup/ActivityLog.h"

#include "platform/Administrators.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/LocaleText.h"
#include "platform/ProgramPaths.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>

namespace vyn {

namespace {

// The log's directory, opened for one operation: administrators may write it, so the log is
// looked up relative to it and never through a link.
Directory logDirectory(const std::string& path, const char* failure)
{
    std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory)
        throw Error(format(failure, path.c_str(), systemErrorText(errno).c_str()));
    return std::move(*directory);
}

// The log is read and appended by every administrator's runs and nobody else's, whatever the
// umask of the process that made it.
constexpr mode_t LogMode = 0660;

// Opens the log with the flags and takes the lock on the file that is at its name once the lock
// is held; with create, a missing log is created. What is there must be a regular file of an
// administrator with one name. Nothing when there is no log and create is false.
std::optional<FileDescriptor> openLocked(const Directory& directory, const std::string& path, int flags, int lock,
                                         bool create)
{
    const std::string name = extractFileName(path);
    bool created = false;
    // As any new file: the process's umask decides who else may read or append.
    FileDescriptor fd =
        directory.openLocked(name, flags, lock, create ? std::optional<mode_t>(0666) : std::nullopt, created);
    if (!fd && errno == ENOENT && !create)
        return std::nullopt;
    if (!fd) {
        const int error = errno;
        // Nothing at the name: it was the creation that failed.
        const char* failure =
            directory.entryStatus(name) ? "Cannot open file \"%s\". %s" : "Cannot create file \"%s\". %s";
        throw Error(format(failure, path.c_str(), directory.whyNotOpened(name, error).c_str()));
    }
    if (created) {
        // Whichever administrator's run made it, the others' runs append to it too.
        giveToAdministrators(fd.get());
        if (::fchmod(fd.get(), LogMode) != 0 || ::fcntl(fd.get(), F_SETFL, O_APPEND) != 0)
            throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    }
    if (const std::string problem = fileProblem(fd.get(), isAdministratorAccount); !problem.empty())
        throw Error(format("Cannot open file \"%s\". %s", path.c_str(), problem.c_str()));
    return fd;
}

}  // namespace

void ActivityLog::add(const std::string& message) const
{
    if (message.empty())
        return;
    const std::string entry = "\r\n" + dateTimeText(now()) + " " + message;
    // O_APPEND puts every entry at the end the file has at the moment of writing.
    const Directory directory = logDirectory(path_, "Cannot create file \"%s\". %s");
    const std::optional<FileDescriptor> fd = openLocked(directory, path_, O_WRONLY | O_APPEND, LOCK_SH, true);
    if (!writeAll(fd->get(), entry))
        throw Error(format("Cannot write file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
}

std::optional<std::string> ActivityLog::read() const
{
    std::optional<Directory> directory = Directory::open(extractFilePath(path_));
    if (!directory)
        return std::nullopt;
    const std::optional<FileDescriptor> fd = openLocked(*directory, path_, O_RDONLY, LOCK_SH, false);
    std::string content;
    if (fd && !readAll(fd->get(), content))
        throw Error(format("Cannot read file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    return fd ? std::optional<std::string>(content) : std::nullopt;
}

bool ActivityLog::removeShown(const std::string& shown) const
{
    if (shown.empty())
        return false;
    std::optional<Directory> directory = Directory::open(extractFilePath(path_));
    if (!directory)
        return false;
    const std::optional<FileDescriptor> fd = openLocked(*directory, path_, O_RDONLY, LOCK_EX, false);
    std::string content;
    if (!fd || !readAll(fd->get(), content) || content.compare(0, shown.size(), shown) != 0)
        return false;

    struct stat info {};
    ::fstat(fd->get(), &info);
    std::optional<ReplacementFile> replacement = ReplacementFile::createLike(*directory, extractFileName(path_), info);
    if (!replacement)
        throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    // The lock stays held on the old file until the new one is in place.
    if (!writeAll(replacement->fd(), std::string_view(content).substr(shown.size())) || !replacement->commit())
        throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    return true;
}

}  // namespace vyn
