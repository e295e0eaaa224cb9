#include "platform/EventLog.h"

#include "platform/FileIo.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <syslog.h>

namespace vyn {

namespace {

std::mutex syslogMutex;
// syslog keeps the ident it was opened with, so every source's text must live on.
std::set<std::string> sources;
const std::string* openSource = nullptr;

}  // namespace

void writeEventLogError(const std::string& source, const std::string& message)
{
    if (const char* file = std::getenv("VYN_EVENTLOG_FILE"); file && *file) {
        // One write per entry: O_APPEND keeps entries of several processes whole.
        const std::string line = source + ": " + message + "\n";
        const FileDescriptor fd(::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (fd)
            writeAll(fd.get(), line);
        return;
    }
    // Entries come from several threads; each goes out whole under its own source.
    std::lock_guard lock(syslogMutex);
    const std::string& ident = *sources.insert(source).first;
    if (openSource != &ident) {
        ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
        openSource = &ident;
    }
    ::syslog(LOG_ERR, "%s", message.c_str());
}

}  // namespace vyn
