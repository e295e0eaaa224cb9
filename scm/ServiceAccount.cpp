#include "scm/ServiceAccount.h"

#include "scm/client/ServiceTypes.h"

namespace vyn {

std::optional<Account> lookUpServiceAccount(const std::string& name)
{
    return registeredAccountName(name) == LocalSystemAccount ? lookUpAccount(uid_t{0}) : lookUpAccount(name);
}

std::string registeredAccountName(const std::string& name) { return name.empty() ? LocalSystemAccount : name; }

}  // namespace vyn
