#pragma once
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vyn {

// A system account as a process takes it on: user, primary group, supplementary groups and home
// directory, as the system's records give them at the moment of the look-up.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
};

// The account of that name; nothing when the system knows no such account.
std::optional<Account> lookUpAccount(const std::string& name);
// The account of that user id; nothing when the system knows none.
std::optional<Account> lookUpAccount(uid_t uid);

// The name of the account with that user id, or the id itself when the system knows no name.
std::string accountName(uid_t uid);

// Makes the calling process the account for good: supplementary groups, group, then user, and
// for any account but root no capability left in any set. False when a step fails (the process
// may then be part-way: its caller ends it). Uses only calls that are safe between fork and exec.
bool becomeAccount(const Account& account);

}  // namespace vyn
