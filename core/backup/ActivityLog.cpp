#include "core/backup/ActivityLog.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/LocaleText.h"

#include <cerrno>
#include <fcntl.h>

namespace vyn {

void ActivityLog::add(const std::string& message) const
{
    if (message.empty())
        return;
    const std::string entry = "\r\n" + dateTimeText(now()) + " " + message;

    // O_APPEND puts every entry at the end the file has at the moment of writing.
    FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        fd.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd && errno == EEXIST)
            fd.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        else if (!fd)
            throw Error(format("Cannot create file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    }
    if (!fd)
        throw Error(format("Cannot open file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
    if (!writeAll(fd.get(), entry))
        throw Error(format("Cannot write file \"%s\". %s", path_.c_str(), systemErrorText(errno).c_str()));
}

}  // namespace vyn
