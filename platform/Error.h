#pragma once
#include <stdexcept>
#include <string>

namespace vyn {

// An error raised by a platform operation. Its message is the text the user sees; where that
// text has no room for the cause (as "Unable to write to %s"), the reason says it, as a person
// can act on it ("It is a symbolic link, which is never followed there").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason))
    {}
    const std::string& reason() const { return reason_; }
    // The message and, when there is one, the reason after it on the same line: the whole error
    // as the reason of another that wraps it.
    std::string wholeText() const { return reason_.empty() ? what() : std::string(what()) + " " + reason_; }

private:
    std::string reason_;
};

// printf-style formatting of the platform's message texts ("Unable to write to %s", ...).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an errno value.
std::string systemErrorText(int errorNumber);

}  // namespace vyn
