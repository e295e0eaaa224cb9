#include "scm/client/ServiceNames.h"

#include <algorithm>

namespace vyn {

namespace {

// Not the C library's functions, which follow the locale.
bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool isValidServiceName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool sameServiceName(std::string_view a, std::string_view b)
{
    return isValidServiceName(a) && isValidServiceName(b) && serviceNameKey(a) == serviceNameKey(b);
}

std::string serviceNameKey(std::string_view name)
{
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), lowerCase);
    return key;
}

}  // namespace vyn
