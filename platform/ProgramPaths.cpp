#include "platform/ProgramPaths.h"

#include <climits>
#include <unistd.h>

namespace vyn {

std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string extractFilePath(const std::string& path)
{
    const auto slash = path.rfind(PathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string extractFileName(const std::string& path)
{
    const auto slash = path.rfind(PathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string includeTrailingPathDelimiter(const std::string& path)
{
    return !path.empty() && path.back() == PathDelim ? path : path + PathDelim;
}

std::string executableDirectory() { return extractFilePath(executablePath()); }

std::string programFileName() { return extractFileName(executablePath()); }

}  // namespace vyn
