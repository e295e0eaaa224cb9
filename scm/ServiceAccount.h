#pragma once
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyn {

// The account a service's process runs under, as the system's records give it when the
// service starts: user, primary group, supplementary groups and home directory.
struct ServiceAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
};

// The account of a registered account name; "LocalSystem" (what an empty name registers) is
// root. Nothing when the system knows no such account.
std::optional<ServiceAccount> lookUpAccount(const std::string& name);

// The same name for the local system account: the empty name and "LocalSystem" are one account.
std::string registeredAccountName(const std::string& name);

}  // namespace vyn
