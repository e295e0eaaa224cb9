#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vyn {

// The source list of the window: one line per database, "path=user;password part". The window
// never shows or stores a password in the clear: a password part, the text behind the first
// ";" of the value, is shown and saved in the protected form, and a plain one is protected
// first. Protecting needs the machine key and raises vyn::Error where it cannot be read: the
// line and entry functions name the entry in the message and give the key's error as reason.

// The value with its password part protected; a value without ";", or whose part is
// protected already, comes back unchanged.
std::string protectedSourceValue(const std::string& value);

// The line that shows one entry of the settings file: key, "=" and the protected value.
std::string sourceLine(const std::string& database, const std::string& value);

// The entries that the lines save, in their order: the text before a line's first "=" is the
// key and the protected text behind it the value (further "=" belong to the value); lines
// without "=" are dropped. A password that cannot be protected is named by its line (counted
// from 1, as the list shows them) and database.
std::vector<std::pair<std::string, std::string>> sourceEntries(const std::vector<std::string>& lines);

}  // namespace vyn
