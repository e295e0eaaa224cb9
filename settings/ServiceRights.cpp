#include "settings/ServiceRights.h"

#include "platform/Administrators.h"
#include "platform/service/ServiceErrors.h"
#include "platform/service/ServiceManager.h"

namespace vyn {

namespace {

// Opens the service manager, and the service when one is named, with the access; the error of
// the first refusal, or success.
std::uint32_t accessError(const std::string& service, std::uint32_t access)
{
    ScHandle manager = openSCManager("", service.empty() ? ScManagerConnect | access : ScManagerConnect);
    if (!manager)
        return getLastError();
    std::uint32_t error = ErrorSuccess;
    if (!service.empty()) {
        if (ScHandle handle = openService(manager, service, access))
            closeServiceHandle(handle);
        else
            error = getLastError();
    }
    closeServiceHandle(manager);
    return error;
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
