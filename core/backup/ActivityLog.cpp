#include "core/backup/ActivityLog.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

// Opens the log for appending, creating it when missing, and takes the shared lock on the file
// that is at the path once the lock is held.
FileDescriptor openForAppend(const std::string& path)
{
    for (;;) {
        // O_APPEND puts every entry at the end the file has at the moment of writing.
        FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            // As any new file: the process's umask decides who else may read or append.
            fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd && errno == EEXIST)
                continue;
            if (!fd)
                throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
        }
        if (!fd)
            throw Error(format("Cannot open file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
        if (::flock(fd.get(), LOCK_SH) != 0)
            throw Error(format("Cannot open file \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
        if (isFileAtPath(fd.get(), path))
            return fd;
    }
}

}  // namespace

void ActivityLog::add(const std::string& message) const
{
    if (message.empty())
        return;
    const std::string entry = "\r\n" + dateTimeText(now()) + " " + message;
    const FileDescriptor fd = openForAppend(path_);
    if (!writeAll(fd.get(), entry))
        throw Error(format("Cannot write file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
}

bool ActivityLog::removeShown(const std::string& shown) const
{
    if (shown.empty())
        return false;
    FileDescriptor fd;
    for (;;) {
        fd.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            return false;
        if (::flock(fd.get(), LOCK_EX) != 0)
            throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
        if (isFileAtPath(fd.get(), path_))
            break;
    }
    std::string content;
    if (!readAll(fd.get(), content) || content.compare(0, shown.size(), shown) != 0)
        return false;

    struct stat info {};
    ::fstat(fd.get(), &info);
    std::optional<ReplacementFile> replacement = ReplacementFile::createLike(path_, info);
    if (!replacement)
        throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    // The lock stays held on the old file until the new one is in place.
    if (!writeAll(replacement->fd(), std::string_view(content).substr(shown.size())) || !replacement->commit())
        throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    return true;
}

}  // namespace vyn
