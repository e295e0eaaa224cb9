// The activity log: one timestamped entry appended per step of a run.
#include "VynSrv.h"

#include "Clock.h"
#include "Error.h"
#include "LocaleText.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void TVynServ::AddLog(const std::string& message)
{
    if (message.empty())
        return;
    const std::string entry = "\r\n" + vyn::dateTimeText(vyn::now()) + " " + message;

    // O_APPEND puts every entry at the end the file has at the moment of writing, so entries
    // of two processes follow each other whole.
    int fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        else if (fd < 0)
            throw vyn::Error(
                vyn::format("Cannot create file \"%s\". %s", LogFile.c_str(), vyn::systemErrorText(errno).c_str()));
    }
    if (fd < 0)
        throw vyn::Error(
            vyn::format("Cannot open file \"%s\". %s", LogFile.c_str(), vyn::systemErrorText(errno).c_str()));

    const ssize_t written = ::write(fd, entry.data(), entry.size());
    const int writeError = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(entry.size()))
        throw vyn::Error(vyn::format("Cannot write file \"%s\". %s", LogFile.c_str(),
                                     vyn::systemErrorText(written < 0 ? writeError : ENOSPC).c_str()));
}
