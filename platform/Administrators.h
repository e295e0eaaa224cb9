#pragma once
#include <optional>
#include <sys/types.h>
#include <vector>

namespace vyn {

// The system's administrators: root and the members of one group. They may read the machine
// key, register, start and stop services and use every button of the settings window.
inline constexpr const char* AdministratorsGroup = "vynadmin";

// The account the services' host runs as: a system account without login or home whose
// primary group is the administrators' group, so it reads the machine key and the settings and
// writes the log and the store, and can do nothing a member cannot.
inline constexpr const char* ServicesAccount = "vyn";

// The group's id; nothing when the system has no such group (then root alone administers).
std::optional<gid_t> administratorsGroupId();

// Whether a process with this user, primary group and supplementary groups administers.
bool isAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// The same for the calling process.
bool isCurrentProcessAdministrator();

// Whether files of this account may stand in the administrators' directories (the settings',
// the log's, the store's): root's, the services' account's, a member's, and this process's own.
bool isAdministratorAccount(uid_t uid);

// Gives the open file or directory to the administrators' group, where this process may: it
// runs as root or is a member itself, and the group exists. False (errno set) otherwise, and
// the file keeps its group.
bool giveToAdministrators(int fd);

}  // namespace vyn
