#include "scm/Requests.h"

#include "scm/Connection.h"
#include "scm/HostProcesses.h"
#include "scm/RegistrationRights.h"
#include "scm/ServiceAccount.h"
#include "scm/ServiceRegistry.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "scm/client/ServiceNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>

namespace vyn {

namespace {

// Rights that anybody has: connecting, listing and querying.
constexpr std::uint32_t ManagerReadAccess = ScManagerConnect | ScManagerEnumerateService | ScManagerQueryLockStatus;
constexpr std::uint32_t ServiceReadAccess =
    ServiceQueryConfig | ServiceQueryStatus | ServiceEnumerateDependents | ServiceInterrogate;

// Who may send a request.
enum class Who {
    Anyone,
    Administrators,
    // Anyone when the access asked for (the request's last field) only reads; administrators
    // otherwise.
    ManagerReaders,
    ServiceReaders,
    // Anyone for interrogate (the control code is the request's last field); administrators for
    // every other control.
    Interrogators,
    // The service processes, which show who they are themselves: a dispatcher by the token and
    // process id of the process the daemon started, a status report by coming over that
    // dispatcher's connection (both checked by HostProcesses).
    ServiceProcesses,
};

struct Request {
    Connection& connection;
    const std::vector<std::string>& fields;
    ServiceRegistry& registry;
    HostProcesses& hosts;
    const std::string& hostPath;
    // The service the request names, for the verbs that name one.
    ServiceRegistry::Service* service;
};

void refuse(Connection& connection, std::uint32_t code) { connection.send({"ERR", std::to_string(code)}); }

// A refused control is answered with the service's status all the same.
void refuseWithStatus(Connection& connection, std::uint32_t code, const ServiceStatusRecord& status)
{
    std::vector<std::string> answer{"ERR", std::to_string(code)};
    appendStatusFields(answer, status);
    connection.send(answer);
}

// A line break or other control character in a name, command or account: never a real one, and
// it would forge lines where the daemon names them (its standard error, the journal).
bool hasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void openHandle(Request& request) { request.connection.send({"OK"}); }

void list(Request& request)
{
    const auto& services = request.registry.services();
    request.connection.send({"OK", std::to_string(services.size())});
    for (const auto& [key, service] : services) {
        std::vector<std::string> line{"SERVICE", service.config.name};
        appendStatusFields(line, service.status);
        request.connection.send(line);
    }
}

void create(Request& request)
{
    const std::vector<std::string>& fields = request.fields;
    ServiceConfig config;
    config.name = fields[1];
    config.displayName = fields[2].empty() ? fields[1] : fields[2];
    config.binaryPathName = fields[6];
    config.serviceStartName = registeredAccountName(fields[7]);
    if (!isValidServiceName(config.name) || config.binaryPathName.empty() ||
        !parseNumber(fields[3], config.serviceType) || !parseNumber(fields[4], config.startType) ||
        !parseNumber(fields[5], config.errorControl) ||
        std::any_of(fields.begin() + 1, fields.begin() + 8, hasControlCharacter))
        return refuse(request.connection, ErrorInvalidParameter);
    if (const std::optional<std::string> refusal =
            registrationRefusal(request.connection.caller(), config, request.hostPath)) {
        std::cerr << "vynscm: refused to register " << config.name << " for user " << request.connection.caller().uid
                  << ": " << *refusal << std::endl;
        return refuse(request.connection, ErrorAccessDenied);
    }
    if (!lookUpServiceAccount(config.serviceStartName))
        return refuse(request.connection, ErrorInvalidServiceAccount);
    const std::uint32_t result = request.registry.create(config);
    if (result != ErrorSuccess)
        return refuse(request.connection, result);
    request.connection.send({"OK"});
}

void query(Request& request)
{
    std::vector<std::string> answer{"STATUS"};
    appendStatusFields(answer, request.service->status);
    request.connection.send(answer);
}

void config(Request& request)
{
    const ServiceConfig& config = request.service->config;
    request.connection.send({"OK", config.name, config.displayName, std::to_string(config.serviceType),
                             std::to_string(config.startType), std::to_string(config.errorControl),
                             config.binaryPathName, config.serviceStartName});
}

// Whether the service has said it takes the control; a user-defined one goes to the service,
// which decides.
bool accepts(const ServiceStatusRecord& status, std::uint32_t control)
{
    switch (control) {
    case ServiceControlStop:
        return status.controlsAccepted & ServiceAcceptStop;
    case ServiceControlPause:
    case ServiceControlContinue:
        return status.controlsAccepted & ServiceAcceptPauseContinue;
    default:
        return control >= 128;
    }
}

void control(Request& request)
{
    const ServiceRegistry::Service& service = *request.service;
    std::uint32_t control = 0;
    parseNumber(request.fields[2], control);
    // Only the daemon itself sends it, at its own end.
    if (control == ServiceControlShutdown)
        return refuse(request.connection, ErrorInvalidParameter);
    const std::uint32_t state = service.status.currentState;
    if (state == ServiceStopped)
        return refuseWithStatus(request.connection, ErrorServiceNotActive, service.status);
    std::vector<std::string> answer{"STATUS"};
    appendStatusFields(answer, service.status);
    // The status the service reported last: anybody may interrogate, so the service's process
    // is never asked on anybody's behalf.
    if (control == ServiceControlInterrogate)
        return request.connection.send(answer);
    // Not now (1061): the service is between two states.
    if (isPending(state))
        return refuseWithStatus(request.connection, ErrorServiceCannotAcceptControl, service.status);
    // Not at all (1052): the service does not take this control.
    if (!accepts(service.status, control))
        return refuseWithStatus(request.connection, ErrorInvalidServiceControl, service.status);
    // Not now either: its process has no dispatcher to take it, or has not answered the last
    // control yet.
    if (!request.hosts.relayControl(service, control))
        return refuseWithStatus(request.connection, ErrorServiceCannotAcceptControl, service.status);
    request.connection.send(answer);
}

void end(Request& request)
{
    const ServiceRegistry::Service& service = *request.service;
    if (service.status.currentState == ServiceStopped)
        return refuseWithStatus(request.connection, ErrorServiceNotActive, service.status);
    // Only a service stuck between two states; any other takes the stop control. The answer
    // comes when its process has ended.
    if (!service.pastWaitHint() || !request.hosts.endProcessOf(service, &request.connection))
        return refuseWithStatus(request.connection, ErrorServiceCannotAcceptControl, service.status);
}

void remove(Request& request)
{
    // A service that still runs is removed when it stops.
    const std::uint32_t result = request.registry.markForDelete(*request.service);
    if (result != ErrorSuccess)
        return refuse(request.connection, result);
    request.connection.send({"OK"});
}

void start(Request& request)
{
    ServiceRegistry::Service& service = *request.service;
    if (service.markedForDelete)
        return refuse(request.connection, ErrorServiceMarkedForDelete);
    if (service.status.currentState != ServiceStopped)
        return refuse(request.connection, ErrorServiceAlreadyRunning);
    // The answer comes when the service has started, or failed to.
    const std::uint32_t error = request.hosts.start(service, &request.connection);
    if (error != ErrorSuccess)
        refuse(request.connection, error);
}

void dispatch(Request& request)
{
    if (!request.hosts.attachDispatcher(request.connection, request.connection.caller().pid, request.fields[1]))
        refuse(request.connection, ErrorFailedServiceControllerConnect);
}

void status(Request& request)
{
    ServiceStatusRecord status;
    if (parseStatusFields(request.fields, 2, status))
        request.hosts.report(request.connection, request.fields[1], status);
}

struct Verb {
    std::string_view name;
    // The fields it needs at least, the verb's own included.
    std::size_t fields;
    // Its second field names a registered service.
    bool namesService;
    Who who;
    void (*handler)(Request& request);
};

// Who may do what: looking is anybody's, changing a service the administrators'. Which service
// an administrator other than root may register, CREATE asks scm/RegistrationRights.h.
// clang-format off
constexpr Verb Verbs[] = {
    // verb           fields names a service who may                 handler
    {"OPEN_MANAGER",  2,     false,          Who::ManagerReaders,    openHandle},
    {"LIST",          1,     false,          Who::Anyone,            list},
    {"CREATE",        8,     false,          Who::Administrators,    create},
    {"OPEN_SERVICE",  3,     true,           Who::ServiceReaders,    openHandle},
    {"QUERY",         2,     true,           Who::Anyone,            query},
    {"CONFIG",        2,     true,           Who::Anyone,            config},
    {"CONTROL",       3,     true,           Who::Interrogators,     control},
    {"DELETE",        2,     true,           Who::Administrators,    remove},
    {"TERMINATE",     2,     true,           Who::Administrators,    end},
    {"START",         2,     true,           Who::Administrators,    start},
    {"DISPATCH",      2,     false,          Who::ServiceProcesses,  dispatch},
    {"STATUS",        2,     false,          Who::ServiceProcesses,  status},
};
// clang-format on

const Verb* findVerb(const std::string& name)
{
    for (const Verb& verb : Verbs)
        if (verb.name == name)
            return &verb;
    return nullptr;
}

// ErrorSuccess when the caller may send the request, else the refusal.
std::uint32_t rightOf(const Verb& verb, const Caller& caller, const std::vector<std::string>& fields)
{
    if (verb.who == Who::Anyone || verb.who == Who::ServiceProcesses)
        return ErrorSuccess;
    if (verb.who == Who::Administrators)
        return caller.administrator ? ErrorSuccess : ErrorAccessDenied;
    std::uint32_t asked = 0;
    if (!parseNumber(fields[verb.fields - 1], asked))
        return ErrorInvalidParameter;
    const bool forAnyone = verb.who == Who::ManagerReaders   ? (asked & ~ManagerReadAccess) == 0
                           : verb.who == Who::ServiceReaders ? (asked & ~ServiceReadAccess) == 0
                                                             : asked == ServiceControlInterrogate;
    return forAnyone || caller.administrator ? ErrorSuccess : ErrorAccessDenied;
}

}  // namespace

void Requests::answer(Connection& connection, const std::vector<std::string>& fields)
{
    const Verb* verb = fields.empty() ? nullptr : findVerb(fields[0]);
    if (!verb || fields.size() < verb->fields)
        return refuse(connection, ErrorInvalidParameter);
    ServiceRegistry::Service* service = verb->namesService ? registry_.find(fields[1]) : nullptr;
    if (verb->namesService && !service)
        return refuse(connection, ErrorServiceDoesNotExist);
    if (const std::uint32_t refusal = rightOf(*verb, connection.caller(), fields); refusal != ErrorSuccess)
        return refuse(connection, refusal);
    Request request{connection, fields, registry_, hosts_, hostPath_, service};
    verb->handler(request);
}

}  // namespace vyn
