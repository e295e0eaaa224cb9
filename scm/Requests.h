#pragma once
#include <string>
#include <vector>

namespace vyn {

class Connection;
class HostProcesses;
class ServiceRegistry;

// The requests of the protocol (scm/client/ServiceManagerProtocol.h) and who may send
// each: one table of verbs, each with the fields it needs, whether it names a registered
// service, the right it takes and its handler. Every request line gets its answer here, save
// STATUS, which the protocol leaves unanswered.
class Requests {
public:
    // hostPath: the installed service host (scm/RegistrationRights.h).
    Requests(ServiceRegistry& registry, HostProcesses& hosts, std::string hostPath)
        : registry_(registry), hosts_(hosts), hostPath_(std::move(hostPath))
    {}

    // Checks the request in this order and answers the first failure: a known verb with its
    // fields (87), the service it names (1060, also for a name that no service can have: see
    // scm/client/ServiceNames.h), the caller's right (5, or 87 when the field the right depends
    // on is not a number); then the verb's handler answers. CREATE then checks its fields (87,
    // also for a name that no service can have), who may register that service (5, the reason
    // on standard error) and its account (1057).
    void answer(Connection& connection, const std::vector<std::string>& fields);

private:
    ServiceRegistry& registry_;
    HostProcesses& hosts_;
    std::string hostPath_;
};

}  // namespace vyn
