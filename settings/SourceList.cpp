#include "settings/SourceList.h"

#include "core/settings/SettingsValues.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"

namespace vyn {

std::string protectedSourceValue(const std::string& value)
{
    const SourceEntry entry = splitSourceValue(value);
    if (!entry.hasPasswordPart || isProtected(entry.passwordPart))
        return value;
    return entry.user + ";" + protectSecret(entry.passwordPart);
}

namespace {

// The protected value; when it cannot be protected, an error that names the password (entry:
// "of /db/one.fdb ...") with the reason why.
std::string protectedValueOf(const std::string& value, const std::string& entry)
{
    try {
        return protectedSourceValue(value);
    } catch (const Error& error) {
        throw Error("The password " + entry + " cannot be protected", error.wholeText());
    }
}

}  // namespace

std::string sourceLine(const std::string& database, const std::string& value)
{
    return database + "=" + protectedValueOf(value, "of " + database + " in the settings file");
}

std::vector<std::pair<std::string, std::string>> sourceEntries(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto equals = lines[i].find('=');
        if (equals == std::string::npos)
            continue;
        const std::string database = lines[i].substr(0, equals);
        entries.emplace_back(
            database, protectedValueOf(lines[i].substr(equals + 1),
                                       "in line " + std::to_string(i + 1) + " of the source list (" + database + ")"));
    }
    return entries;
}

}  // namespace vyn
