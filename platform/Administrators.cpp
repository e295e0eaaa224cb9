#include "platform/Administrators.h"

#include <algorithm>
#include <grp.h>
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

void giveToAdministrators(int fd)
{
    if (::geteuid() != 0)
        return;
    if (const std::optional<gid_t> administrators = administratorsGroupId()) [[maybe_unused]]
        const int ignored = ::fchown(fd, static_cast<uid_t>(-1), *administrators);
}

}  // namespace vyn
