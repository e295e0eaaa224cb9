#pragma once
#include "scm/client/ServiceTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vyn {

// The registered services: each one's registration, the status its process last reported (and
// when it last made progress) and whether it is marked for deletion. Registrations are kept in the database file (see
// scm/ServiceDatabase.h); statuses and marks live as long as the daemon. Names compare as
// scm/client/ServiceNames.h says. Knows nothing of connections or processes.
class ServiceRegistry {
public:
    struct Service {
        ServiceConfig config;
        ServiceStatusRecord status;
        bool markedForDelete = false;
        // When the status last showed progress: a new state or checkpoint.
        std::chrono::steady_clock::time_point progressAt;

        // Takes the status; a state or checkpoint other than the last counts as progress.
        void setStatus(const ServiceStatusRecord& next);
        // In a pending state without progress for longer than the wait hint it gave: stuck.
        bool pastWaitHint() const;
    };

    explicit ServiceRegistry(std::string databasePath);

    // Reads the database file; false with the reason (the file, the line) when it is there but
    // cannot be read whole, as the services it holds would otherwise be lost at the next save.
    bool load(std::string& error);

    // The service of that name, or null (always for a name that no service can have).
    Service* find(const std::string& name);
    // Every service, ordered by name in lower case.
    std::map<std::string, Service>& services() { return services_; }

    // Registers a new, stopped service of a valid name and saves the database. ErrorSuccess;
    // ErrorServiceMarkedForDelete when a service of that name is marked for deletion and still
    // runs; ErrorServiceExists when one is registered; ErrorAccessDenied when the database cannot
    // be written (nothing is registered then).
    std::uint32_t create(const ServiceConfig& config);
    // Marks the service for deletion: a stopped one goes at once, a running one when it stops
    // (removeDeletedStopped). ErrorSuccess; ErrorServiceMarkedForDelete when it was marked
    // already; ErrorAccessDenied when the database cannot be written (the mark is taken back).
    std::uint32_t markForDelete(Service& service);
    // Removes the services marked for deletion that have stopped and saves the database; false
    // (errno set) when it cannot be written, and they stay, marked, for the next time. Other
    // services stay where they are in memory.
    bool removeDeletedStopped();

private:
    // The registrations of the services that are kept.
    std::vector<ServiceConfig> registered(const std::function<bool(const Service&)>& kept) const;

    std::string databasePath_;
    std::map<std::string, Service> services_;  // by lower-case name
};

}  // namespace vyn
