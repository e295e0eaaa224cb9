#include "core/backup/ServerBackup.h"

#include "core/backup/internal/FirebirdClient.h"
#include "core/backup/internal/ServiceBuffers.h"

#include <array>
#include <limits>

namespace vyn {

namespace {

constexpr std::size_t MaxRequestLength = std::numeric_limits<unsigned short>::max();

// Starts the backup on an attached service and reads its output to the end. The lines are
// read only to let the backup run to completion; their text is not kept.
bool runBackup(const FirebirdServices& services, fbapi::Handle& service, const std::string& request)
{
    fbapi::Status status[fbapi::StatusLength] = {};
    services.start(status, &service, nullptr, static_cast<unsigned short>(request.size()), request.data());
    if (fbapi::failed(status))
        return false;

    const std::string_view query = servicebuffers::lineQuery();
    std::array<char, servicebuffers::ReplyBufferSize> reply;
    for (;;) {
        // A reply the library did not fill must not pass for the previous line.
        reply[0] = 0;
        services.query(status, &service, nullptr, 0, nullptr, static_cast<unsigned short>(query.size()), query.data(),
                       static_cast<unsigned short>(reply.size()), reply.data());
        if (fbapi::failed(status))
            return false;
        const std::optional<std::string_view> line =
            servicebuffers::parseLineReply(std::string_view(reply.data(), reply.size()));
        if (!line)
            return false;
        if (line->empty())
            return true;
    }
}

}  // namespace

bool backUpOnServer(const std::string& serverName, const std::string& user, const std::string& password,
                    const std::string& databasePath, const std::string& backupFilePath)
{
    // Loading the client library is the one failure that is raised rather than returned.
    const FirebirdServices& services = firebirdServices();

    // A TCP service name needs a host.
    if (serverName.empty())
        return false;
    const std::string serviceName = servicebuffers::serviceManagerName(serverName);
    const std::optional<std::string> parameters = servicebuffers::attachParameters(user, password);
    const std::optional<std::string> request = servicebuffers::backupRequest(databasePath, backupFilePath);
    if (serviceName.size() > MaxRequestLength || !parameters || !request)
        return false;

    fbapi::Status status[fbapi::StatusLength] = {};
    fbapi::Handle service = 0;
    services.attach(status, static_cast<unsigned short>(serviceName.size()), serviceName.data(), &service,
                    static_cast<unsigned short>(parameters->size()), parameters->data());
    if (fbapi::failed(status))
        return false;

    const bool completed = runBackup(services, service, *request);

    services.detach(status, &service);
    return completed && !fbapi::failed(status);
}

}  // namespace vyn
