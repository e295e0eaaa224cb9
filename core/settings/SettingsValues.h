#pragma once
#include <cstdint>
#include <string>

namespace vyn {

// How the services read the values of the settings file.

// A whole decimal number, optionally signed; nothing else is one.
bool isWholeNumber(const std::string& text, long long& value);

// An hour setting: the text converted to an integer, the default for a text that is not a
// whole number; a whole number outside 0..65535 cannot be held and raises "Range check error".
std::uint16_t hourValue(const std::string& text, int defaultHour);

// A flag setting: true exactly when the text is "1".
bool flagValue(const std::string& text);

// One entry of the source list: the value splits at its first ";" into the user name and the
// password part. An entry without ";" is all user name and has no password part.
struct SourceEntry {
    std::string user;
    std::string passwordPart;
    bool hasPasswordPart = false;
};
SourceEntry splitSourceValue(const std::string& value);

}  // namespace vyn
