#include "scm/ServiceRegistry.h"

#include "scm/ServiceDatabase.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceNames.h"

#include <functional>
#include <vector>

namespace vyn {

namespace {

bool removable(const ServiceRegistry::Service& service)
{
    return service.markedForDelete && service.status.currentState == ServiceStopped;
}

}  // namespace

void ServiceRegistry::Service::setStatus(const ServiceStatusRecord& next)
{
    if (next.currentState != status.currentState || next.checkPoint != status.checkPoint)
        progressAt = std::chrono::steady_clock::now();
    status = next;
}

bool ServiceRegistry::Service::pastWaitHint() const
{
    return isPending(status.currentState) &&
           std::chrono::steady_clock::now() - progressAt > std::chrono::milliseconds(status.waitHint);
}

ServiceRegistry::ServiceRegistry(std::string databasePath) : databasePath_(std::move(databasePath)) {}

bool ServiceRegistry::load(std::string& error)
{
    std::vector<ServiceConfig> configs;
    if (!loadServiceDatabase(databasePath_, configs, error))
        return false;
    services_.clear();
    for (const ServiceConfig& config : configs)
        services_[serviceNameKey(config.name)].config = config;
    return true;
}

ServiceRegistry::Service* ServiceRegistry::find(const std::string& name)
{
    if (!isValidServiceName(name))
        return nullptr;
    const auto found = services_.find(serviceNameKey(name));
    return found == services_.end() ? nullptr : &found->second;
}

std::uint32_t ServiceRegistry::create(const ServiceConfig& config)
{
    if (const Service* existing = find(config.name))
        return existing->markedForDelete ? ErrorServiceMarkedForDelete : ErrorServiceExists;
    std::vector<ServiceConfig> configs = registered([](const Service&) { return true; });
    configs.push_back(config);
    if (!saveServiceDatabase(databasePath_, configs))
        return ErrorAccessDenied;
    services_[serviceNameKey(config.name)].config = config;
    return ErrorSuccess;
}

std::uint32_t ServiceRegistry::markForDelete(Service& service)
{
    if (service.markedForDelete)
        return ErrorServiceMarkedForDelete;
    service.markedForDelete = true;
    if (removeDeletedStopped())
        return ErrorSuccess;
    service.markedForDelete = false;
    return ErrorAccessDenied;
}

bool ServiceRegistry::removeDeletedStopped()
{
    const std::vector<ServiceConfig> remaining = registered([](const Service& service) { return !removable(service); });
    if (remaining.size() == services_.size())
        return true;
    if (!saveServiceDatabase(databasePath_, remaining))
        return false;
    std::erase_if(services_, [](const auto& entry) { return removable(entry.second); });
    return true;
}

std::vector<ServiceConfig> ServiceRegistry::registered(const std::function<bool(const Service&)>& kept) const
{
    std::vector<ServiceConfig> configs;
    for (const auto& [name, service] : services_)
        if (kept(service))
            configs.push_back(service.config);
    return configs;
}

}  // namespace vyn
