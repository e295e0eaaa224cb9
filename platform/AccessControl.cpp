#include "platform/AccessControl.h"

#include <cerrno>
#include <cstdint>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace vyn {

namespace {

// One entry of the list as the kernel takes it in the extended attribute (little-endian, as
// on every machine this runs on).
void appendEntry(std::string& list, std::uint16_t tag, mode_t permissions, std::uint32_t id = ACL_UNDEFINED_ID)
{
    posix_acl_xattr_entry entry{};
    entry.e_tag = tag;
    entry.e_perm = static_cast<std::uint16_t>(permissions & 07);
    entry.e_id = id;
    list.append(reinterpret_cast<const char*>(&entry), sizeof entry);
}

// The list in the kernel's order: owner, named accounts (each once, by number), group, mask,
// others.
std::string accessList(mode_t owner, const std::vector<AccountAccess>& accounts, mode_t group, mode_t other)
{
    std::map<uid_t, mode_t> named;
    for (const AccountAccess& access : accounts)
        named[access.account] |= access.permissions;
    posix_acl_xattr_header header{};
    header.a_version = POSIX_ACL_XATTR_VERSION;
    std::string list(reinterpret_cast<const char*>(&header), sizeof header);
    appendEntry(list, ACL_USER_OBJ, owner);
    mode_t mask = group;
    for (const auto& [account, permissions] : named) {
        appendEntry(list, ACL_USER, permissions, account);
        mask |= permissions;
    }
    appendEntry(list, ACL_GROUP_OBJ, group);
    appendEntry(list, ACL_MASK, mask);
    appendEntry(list, ACL_OTHER, other);
    return list;
}

bool setList(int fd, const char* attribute, const std::string& list)
{
    return ::fsetxattr(fd, attribute, list.data(), list.size(), 0) == 0;
}

}  // namespace

bool grantAccess(int fd, const std::vector<AccountAccess>& accounts)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    return setList(fd, "system.posix_acl_access",
                   accessList(info.st_mode >> 6, accounts, info.st_mode >> 3, info.st_mode));
}

bool grantAccessByDefault(int fd, const std::vector<AccountAccess>& accounts)
{
    return setList(fd, "system.posix_acl_default", accessList(07, accounts, 0, 0));
}

}  // namespace vyn
