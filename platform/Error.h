#pragma once
#include <stdexcept>
#include <string>

namespace vyn {

// An error raised by a platform operation. Its message is the text the user sees.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// printf-style formatting of the platform's message texts ("Unable to write to %s", ...).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an errno value.
std::string systemErrorText(int errorNumber);

}  // namespace vyn
