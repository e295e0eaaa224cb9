#include "core/settings/SettingsValues.h"

#include "platform/Error.h"

#include <climits>

namespace vyn {

bool isWholeNumber(const std::string& text, long long& value)
{
    size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '-' || text[position] == '+'))
        negative = text[position++] == '-';
    if (position == text.size())
        return false;
    long long magnitude = 0;
    for (; position < text.size(); ++position) {
        const char digit = text[position];
        if (digit < '0' || digit > '9')
            return false;
        magnitude = magnitude * 10 + (digit - '0');
        // The setting is a 32-bit integer; a longer number is no integer at all.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    value = negative ? -magnitude : magnitude;
    return value >= INT_MIN && value <= INT_MAX;
}

std::uint16_t hourValue(const std::string& text, int defaultHour)
{
    long long value = defaultHour;
    if (!isWholeNumber(text, value))
        value = defaultHour;
    if (value < 0 || value > 65535)
        throw vyn::Error("Range check error");
    return static_cast<std::uint16_t>(value);
}

bool flagValue(const std::string& text) { return text == "1"; }

SourceEntry splitSourceValue(const std::string& value)
{
    SourceEntry entry;
    const auto separator = value.find(';');
    if (separator == std::string::npos) {
        entry.user = value;
        return entry;
    }
    entry.user = value.substr(0, separator);
    entry.passwordPart = value.substr(separator + 1);
    entry.hasPasswordPart = true;
    return entry;
}

}  // namespace vyn
