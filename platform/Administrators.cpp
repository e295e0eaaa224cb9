#include "platform/Administrators.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vyn {

std::optional<gid_t> administratorsGroupId()
{
    group entry{};
    group* found = nullptr;
    char buffer[16384];
    if (::getgrnam_r(AdministratorsGroup, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

bool isAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    if (uid == 0)
        return true;
    const std::optional<gid_t> administrators = administratorsGroupId();
    return administrators &&
           (gid == *administrators || std::find(groups.begin(), groups.end(), *administrators) != groups.end());
}

bool isCurrentProcessAdministrator()
{
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    return isAdministrator(::geteuid(), ::getegid(), groups);
}

bool isAdministratorAccount(uid_t uid)
{
    if (uid == 0 || uid == ::geteuid())
        return true;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A first answer too long for the list says how long it is.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(count));
    return isAdministrator(uid, found->pw_gid, groups);
}

bool giveToAdministrators(int fd)
{
    const std::optional<gid_t> administrators = administratorsGroupId();
    if (!administrators) {
        errno = ENOENT;
        return false;
    }
    return ::fchown(fd, static_cast<uid_t>(-1), *administrators) == 0;
}

}  // namespace vyn
