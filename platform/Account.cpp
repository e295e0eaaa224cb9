#include "platform/Account.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vyn {

namespace {

std::optional<Account> accountOf(const passwd* entry)
{
    if (!entry)
        return std::nullopt;
    Account account{entry->pw_name, entry->pw_uid, entry->pw_gid, {}, entry->pw_dir};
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

}  // namespace

std::optional<Account> lookUpAccount(const std::string& name) { return accountOf(::getpwnam(name.c_str())); }

std::optional<Account> lookUpAccount(uid_t uid) { return accountOf(::getpwuid(uid)); }

std::string accountName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? std::string(entry->pw_name) : std::to_string(uid);
}

bool becomeAccount(const Account& account)
{
    if (::setgroups(account.groups.size(), account.groups.data()) != 0 || ::setgid(account.gid) != 0 ||
        ::setuid(account.uid) != 0 || ::geteuid() != account.uid || ::getegid() != account.gid)
        return false;
    if (account.uid == 0)
        return true;
    // Leaving root cleared the permitted, effective and ambient sets; the inheritable one stays
    // unless cleared here.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capset, &header, none) == 0;
}

}  // namespace vyn
