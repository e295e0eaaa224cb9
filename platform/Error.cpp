#include "platform/Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vyn {

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
    va_end(args);
    return std::string(buffer.data(), buffer.size() - 1);
}

std::string systemErrorText(int errorNumber)
{
    char buffer[256];
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace vyn
