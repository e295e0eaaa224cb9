#include "scm/ServiceAccount.h"

#include "scm/client/ServiceTypes.h"

#include <grp.h>
#include <pwd.h>

namespace vyn {

std::optional<ServiceAccount> lookUpAccount(const std::string& name)
{
    const passwd* entry = registeredAccountName(name) == LocalSystemAccount ? ::getpwuid(0) : ::getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    ServiceAccount account{entry->pw_name, entry->pw_uid, entry->pw_gid, {}, entry->pw_dir};
    // The first call tells how many groups there are when the room was too small.
    int count = 32;
    for (int attempt = 0; attempt < 2; ++attempt) {
        account.groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) >= 0) {
            account.groups.resize(static_cast<size_t>(count));
            return account;
        }
    }
    return std::nullopt;
}

std::string registeredAccountName(const std::string& name) { return name.empty() ? LocalSystemAccount : name; }

}  // namespace vyn
