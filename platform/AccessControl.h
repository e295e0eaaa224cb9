#pragma once
#include <sys/types.h>
#include <vector>

namespace vyn {

// POSIX access control lists, so that one more account than a file's owner may use a directory
// that nobody else may: the database server's account writing a backup file into a run's
// private directory, say, without its group or everybody getting in too.

// An account and what it may do: read, write, search, as the three low bits of a mode (07).
struct AccountAccess {
    uid_t account;
    mode_t permissions;
};

// Gives the file or directory open at fd an access list: its owner, group and others keep what
// its mode gives them, and each of the accounts gets its permissions. False with errno set when
// it cannot be set (EOPNOTSUPP: the file system keeps no such lists).
bool grantAccess(int fd, const std::vector<AccountAccess>& accounts);

// Gives the directory open at fd the list that what is created in it starts with: the owner of
// a new entry may do everything, each of the accounts gets its permissions (within the mode the
// creator asks for), its group and others nothing.
bool grantAccessByDefault(int fd, const std::vector<AccountAccess>& accounts);

}  // namespace vyn
