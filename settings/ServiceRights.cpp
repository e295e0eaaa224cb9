#include "settings/ServiceRights.h"

#include "platform/Administrators.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"

namespace vyn {

namespace {

// Opens the service manager, and the service when one is named, with the access; the error of
// the first refusal, or success.
std::uint32_t accessError(const std::string& service, std::uint32_t access)
{
    const ScHandle manager = openSCManager("", service.empty() ? ScManagerConnect | access : ScManagerConnect);
    if (!manager)
        return getLastError();
    if (!service.empty() && !openService(manager, service, access))
        return getLastError();
    return ErrorSuccess;
}

}  // namespace

std::optional<std::string> serviceRightsRefusal(const std::string& action, const std::string& service,
                                                std::uint32_t access)
{
    if (!isCurrentProcessAdministrator())
        return action + " needs the rights of an administrator: root or a member of the group \"" +
               AdministratorsGroup + "\".";
    if (accessError(service, access) == ErrorAccessDenied)
        return action + " was refused by the service manager: " + systemErrorMessage(ErrorAccessDenied);
    return std::nullopt;
}

}  // namespace vyn
