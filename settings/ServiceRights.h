#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vyn {

// Whether the user may do what a service button asks, checked before the button acts so that
// a refusal is told, never a silent nothing. The action names what the user asked for
// ("Installing the services"); service names the service to open with the access rights, or
// is empty for the service manager itself.
//
// The text of the refusal, or nothing when the user may go on: users who are neither root nor
// members of the administrators' group are refused at once; administrators are refused when
// the service manager denies them the access. Any other failure (no service manager, no such
// service) is no refusal: the action itself then finds that nothing can be done.
std::optional<std::string> serviceRightsRefusal(const std::string& action, const std::string& service,
                                                std::uint32_t access);

}  // namespace vyn
