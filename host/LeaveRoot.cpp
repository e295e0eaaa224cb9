#include "host/LeaveRoot.h"

#include "platform/Account.h"
#include "platform/Administrators.h"
#include "platform/Error.h"

#include <cerrno>
#include <sys/prctl.h>
#include <unistd.h>

namespace vyn {

void leaveRootForServicesAccount()
{
    if (::geteuid() != 0)
        return;
    const std::string refusal = format("Root runs nothing on the administrators' settings, and the services' "
                                       "account %s to run it as cannot be taken on.",
                                       ServicesAccount);
    const std::optional<Account> account = lookUpAccount(std::string(ServicesAccount));
    if (!account)
        throw Error(refusal,
                    format("The system knows no account %s; the package creates it (see the guide)", ServicesAccount));
    if (account->uid == 0)
        throw Error(refusal, format("The account %s is root itself", ServicesAccount));
    // The nightly host runs with no new privileges as well (its unit says so): a set-user-ID
    // program started from here gains nothing either.
    if (!becomeAccount(*account) || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw Error(refusal, systemErrorText(errno));
}

}  // namespace vyn
