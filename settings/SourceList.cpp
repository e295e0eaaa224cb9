#include "settings/SourceList.h"

#include "core/settings/SettingsValues.h"
#include "platform/DataProtection.h"

namespace vyn {

std::string protectedSourceValue(const std::string& value)
{
    const SourceEntry entry = splitSourceValue(value);
    if (!entry.hasPasswordPart || isProtected(entry.passwordPart))
        return value;
    return entry.user + ";" + protectSecret(entry.passwordPart);
}

std::string sourceLine(const std::string& database, const std::string& value)
{
    return database + "=" + protectedSourceValue(value);
}

std::vector<std::pair<std::string, std::string>> sourceEntries(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& line : lines) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        entries.emplace_back(line.substr(0, equals), protectedSourceValue(line.substr(equals + 1)));
    }
    return entries;
}

}  // namespace vyn
