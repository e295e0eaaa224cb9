#include "platform/EventLog.h"

#include "platform/FileIo.h"

#include <cstdlib>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace vyn {

void writeEventLogError(const std::string& source, const std::string& message)
{
    if (const char* file = std::getenv("VYN_EVENTLOG_FILE"); file && *file) {
        const std::string line = source + ": " + message + "\n";
        // One write per entry: O_APPEND keeps entries of several processes whole.
        const FileDescriptor fd(::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (fd)
            writeAll(fd.get(), line);
        return;
    }
    openlog(source.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", message.c_str());
    closelog();
}

}  // namespace vyn
