#pragma once
#include "platform/Account.h"

#include <optional>
#include <string>

namespace vyn {

// The account of a registered account name, as the system's records give it when the service
// starts; "LocalSystem" (what an empty name registers) is root. Nothing when the system knows no
// such account.
std::optional<Account> lookUpServiceAccount(const std::string& name);

// The same name for the local system account: the empty name and "LocalSystem" are one account.
std::string registeredAccountName(const std::string& name);

}  // namespace vyn
