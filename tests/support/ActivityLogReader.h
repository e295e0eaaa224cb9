#pragma once
#include "tests/support/ScratchDir.h"

#include <string>
#include <vector>

// The messages of an activity log, in order, without their date and time.
inline std::vector<std::string> activityLogMessages(const std::string& logFile)
{
    std::vector<std::string> messages;
    const std::string log = readAll(logFile);
    for (size_t at = log.find("\r\n"); at != std::string::npos;) {
        const size_t next = log.find("\r\n", at + 2);
        const std::string entry = log.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        messages.push_back(entry.substr(entry.find(' ', entry.find(' ') + 1) + 1));
        at = next;
    }
    return messages;
}
