#pragma once

#include <stdexcept>
#include <string>

namespace piar {

// Each failure class has its own exit code (0 is success); the numbers follow the ones RAR users know.
enum class ExitCode : int {
    Internal = 1,        // unexpected internal error
    ArchiveCorrupt = 2,  // archive unreadable, damaged or of an unsupported kind
    TestFailed = 3,      // read-back differs from what was written
    WriteError = 5,      // archive or extracted file cannot be written
    FileNotReadable = 6,
    BadUsage = 7,
    OutOfMemory = 8,
    NoMatch = 10,        // no entry of the name asked for
    WrongPassword = 11,  // the password does not open the archive (its check value differs)
};

class PiarError : public std::runtime_error {
public:
    PiarError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace piar
