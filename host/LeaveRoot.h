#pragma once

namespace vyn {

// Root never runs a backup, a status check or a service on the settings the administrators
// write: started as root for any of them, the host becomes the services' account first (its
// supplementary groups, group and user, no capability, no new privileges), so that it can do
// exactly what the nightly run can and no more. Nothing happens for any other account.
// Raises vyn::Error with the reason when the services' account does not exist or the change
// fails; the process must then do nothing more.
void leaveRootForServicesAccount();

}  // namespace vyn
