#pragma once
#include <string>

namespace vyn {

// Machine-bound protection of secrets stored in the settings file. A protected text is the
// mark below followed by base64 (no blanks, no line breaks); only the machine whose key
// sealed it can open it. The key lives in the file named by VYN_MACHINE_KEY_FILE, or in
// /var/lib/vyn/machine.key, readable by root and the administrators' group only (folder and
// file owned by root and that group when root creates them), and is created when a secret is
// first sealed, never when one is opened.
inline constexpr const char* ProtectedMark = "~vyn1~";

bool isProtected(const std::string& part);

// Seals a plain text. Raises when the machine key cannot be read or created.
std::string protectSecret(const std::string& plain);

// Opens a protected text. Raises a clear error when it was tampered with or sealed on
// another machine, never yields a wrong text.
std::string unprotectSecret(const std::string& part);

// The plain text of a password part: protected parts are opened, plain ones kept as they are.
std::string passwordFromPart(const std::string& part);

}  // namespace vyn
