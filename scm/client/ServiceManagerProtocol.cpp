#include "scm/client/ServiceManagerProtocol.h"

#include <QByteArray>

#include <charconv>
#include <cstdlib>

namespace vyn {

std::string serviceManagerSocketPath()
{
    const char* path = std::getenv(SocketEnvironment);
    return path && *path ? path : DefaultSocketPath;
}

std::string encodeLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty())
            line += ' ';
        if (field.empty())
            line += '-';
        else
            line += QByteArray::fromStdString(field).toPercentEncoding(QByteArray(), "-").toStdString();
    }
    return line + '\n';
}

std::vector<std::string> decodeLine(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return fields;
    for (;;) {
        const size_t blank = text.find(' ', start);
        const std::string raw = text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        fields.push_back(raw == "-" ? std::string()
                                    : QByteArray::fromPercentEncoding(QByteArray::fromStdString(raw)).toStdString());
        if (blank == std::string::npos)
            return fields;
        start = blank + 1;
    }
}

bool parseNumber(const std::string& text, std::uint32_t& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

void appendStatusFields(std::vector<std::string>& fields, const ServiceStatusRecord& status)
{
    for (std::uint32_t value : {status.serviceType, status.currentState, status.controlsAccepted, status.win32ExitCode,
                                status.checkPoint, status.waitHint})
        fields.push_back(std::to_string(value));
}

bool parseStatusFields(const std::vector<std::string>& fields, size_t first, ServiceStatusRecord& status)
{
    if (fields.size() < first + 6)
        return false;
    ServiceStatusRecord parsed;
    std::uint32_t* order[] = {&parsed.serviceType,   &parsed.currentState, &parsed.controlsAccepted,
                              &parsed.win32ExitCode, &parsed.checkPoint,   &parsed.waitHint};
    for (size_t i = 0; i < 6; ++i)
        if (!parseNumber(fields[first + i], *order[i]))
            return false;
    status = parsed;
    return true;
}

}  // namespace vyn
