#pragma once

#include "packer/base/Secret.h"

#include <string>

namespace piar {

// The environment variable a parent process may hand an archive's password in.
inline constexpr const char* passwordVariable = "PIAR_PASSWORD";

// Where an archive's password comes from, in this order, never from the command line's text:
// the descriptor `fd` when it is not -1 (-pfdN: read to its end or its first newline, then
// closed), the environment variable PIAR_PASSWORD (wiped from this process's environment once
// read, so neither /proc nor a child sees it afterwards), else a prompt on the terminal
// (/dev/tty, echo off; asked twice when `confirm`, for a new archive). The source reads when it
// is first called. Throws PiarError(BadUsage) for an empty or unreadable password, and when none
// is given and there is no terminal to ask on.
PasswordSource passwordInput(int fd, const std::string& archive, bool confirm);

}  // namespace piar
