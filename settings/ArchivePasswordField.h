#pragma once
#include <string>

namespace vyn {

// The window's "Archive password" field shows and saves the archive password only in its
// protected form, as the source list does the databases' passwords: a plain text (typed in, or
// written into the settings file by hand) is protected first; an empty one stays empty (no
// encryption). Raises vyn::Error "The archive password cannot be protected" with the machine
// key's error as reason where the key cannot be read.
std::string protectedArchivePassword(const std::string& text);

}  // namespace vyn
