#pragma once
#include <string>

namespace vyn {

// Starting and stopping a service by name through the service manager of the machine (the
// empty name is the local computer), waiting until the service has got there: polled at the
// pace of its wait hint (at most ten times a second) until it reaches the state, a query fails, its checkpoint goes
// back or two minutes have passed. True when it got there; never raises.
bool startServiceAndWait(const std::string& machine, const std::string& service);
bool stopServiceAndWait(const std::string& machine, const std::string& service);

}  // namespace vyn
