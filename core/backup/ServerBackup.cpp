#include "core/backup/ServerBackup.h"

#include "core/backup/internal/FirebirdClient.h"
#include "core/backup/internal/ServiceBuffers.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/StopSignals.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vyn {

namespace {

constexpr std::size_t MaxRequestLength = std::numeric_limits<unsigned short>::max();

// The messages of a status vector that reports an error, as the server's tools print them,
// joined into one line.
std::string statusText(const FirebirdServices& services, const fbapi::Status* status)
{
    std::string text;
    char message[1024];
    const fbapi::Status* position = status;
    while (services.interpret(message, sizeof message, &position) > 0) {
        std::string_view line(message);
        // Messages after the first begin with "-", as continuations.
        if (line.starts_with('-'))
            line.remove_prefix(1);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text.empty() ? "The server reported an error without a message" : text;
}

// Starts the backup on an attached service and reads its output to the end. The lines are
// read only to let the backup run to completion; their text is not kept. Empty when the
// output was read to its end, otherwise what went wrong.
std::string runBackup(const FirebirdServices& services, fbapi::Handle& service, const std::string& request)
{
    fbapi::Status status[fbapi::StatusLength] = {};
    services.start(status, &service, nullptr, static_cast<unsigned short>(request.size()), request.data());
    if (fbapi::failed(status))
        return statusText(services, status);

    const std::string_view query = servicebuffers::lineQuery();
    std::array<char, servicebuffers::ReplyBufferSize> reply;
    for (;;) {
        // A reply the library did not fill must not pass for the previous line.
        reply[0] = 0;
        services.query(status, &service, nullptr, 0, nullptr, static_cast<unsigned short>(query.size()), query.data(),
                       static_cast<unsigned short>(reply.size()), reply.data());
        if (fbapi::failed(status))
            return statusText(services, status);
        const std::optional<std::string_view> line =
            servicebuffers::parseLineReply(std::string_view(reply.data(), reply.size()));
        if (!line)
            return "The server's reply to a query for its output was malformed";
        if (line->empty())
            return {};
    }
}

bool isTcpSocket(int fd)
{
    int domain = 0;
    int type = 0;
    socklen_t domainLength = sizeof domain;
    socklen_t typeLength = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) == 0 &&
           (domain == AF_INET || domain == AF_INET6) &&
           ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
}

// The descriptors of this process's TCP sockets.
std::set<int> tcpSockets()
{
    std::set<int> sockets;
    for (const std::string& name : directoryEntries("/proc/self/fd")) {
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (*end == '\0' && isTcpSocket(static_cast<int>(fd)))
            sockets.insert(static_cast<int>(fd));
    }
    return sockets;
}

// The conversation of one backup, shared with the thread that holds it: when the waiting side
// gives up on a thread that cannot be woken, the thread finishes on its own with its state.
// Its end is told through a pipe, which the waiting side polls with a time limit.
struct Conversation {
    Conversation()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            finishedRead.reset(ends[0]);
            finishedWrite.reset(ends[1]);
        }
    }
    // True when the conversation has ended, waiting up to the time for it.
    bool waitFor(std::chrono::milliseconds time) const
    {
        pollfd finished{finishedRead.get(), POLLIN, 0};
        return done || ::poll(&finished, 1, static_cast<int>(time.count())) > 0 || done;
    }

    std::atomic<bool> done{false};
    // Written by the conversation's thread before it sets done.
    std::string failure;
    FileDescriptor finishedRead;
    FileDescriptor finishedWrite;
};

void converse(const FirebirdServices& services, const std::string& serviceName, const std::string& parameters,
              const std::string& request, Conversation& conversation)
{
    fbapi::Status status[fbapi::StatusLength] = {};
    fbapi::Handle service = 0;
    services.attach(status, static_cast<unsigned short>(serviceName.size()), serviceName.data(), &service,
                    static_cast<unsigned short>(parameters.size()), parameters.data());
    // The library sets its own handlers for the stop signals when it first connects; a stop
    // is this program's to handle.
    reclaimStopSignals();
    if (fbapi::failed(status)) {
        conversation.failure = statusText(services, status);
    } else {
        conversation.failure = runBackup(services, service, request);
        services.detach(status, &service);
        if (conversation.failure.empty() && fbapi::failed(status))
            conversation.failure = statusText(services, status);
    }
    conversation.done = true;
    conversation.finishedWrite.reset();
}

// The text with every occurrence of the secret masked.
std::string withoutSecret(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

constexpr auto WaitStep = std::chrono::milliseconds(100);
// After its connection was shut down the library gives up at once; a thread that is still
// busy then (say, in a name lookup) is left to finish on its own.
constexpr auto GiveUpGrace = std::chrono::seconds(10);

}  // namespace

ServerBackupOutcome backUpOnServer(const std::string& serverName, const std::string& user, const std::string& password,
                                   const std::string& databasePath, const std::string& backupFilePath,
                                   std::chrono::milliseconds bound, const KeepWaiting& keepWaiting)
{
    // Loading the client library is the one failure that is raised rather than returned.
    const FirebirdServices& services = firebirdServices();

    // A TCP service name needs a host.
    if (serverName.empty())
        return {ServerBackupResult::Failed, "No server is named (ServerName is empty)"};
    const std::string serviceName = servicebuffers::serviceManagerName(serverName);
    const std::optional<std::string> parameters = servicebuffers::attachParameters(user, password);
    const std::optional<std::string> request = servicebuffers::backupRequest(databasePath, backupFilePath);
    if (serviceName.size() > MaxRequestLength || !parameters || !request)
        return {ServerBackupResult::Failed,
                "The server name, user, password or a path is too long for the server's request"};

    const std::set<int> before = tcpSockets();
    auto conversation = std::make_shared<Conversation>();
    std::thread worker([&services, serviceName, parameters = *parameters, request = *request, conversation] {
        // Stop signals are the waiting thread's to see; here they would only break off the
        // library's reads.
        blockStopSignalsInThisThread();
        converse(services, serviceName, parameters, request, *conversation);
    });

    const auto deadline = std::chrono::steady_clock::now() + bound;
    ServerBackupResult outcome = ServerBackupResult::Done;
    while (!conversation->waitFor(WaitStep)) {
        if (std::chrono::steady_clock::now() >= deadline)
            outcome = ServerBackupResult::TimedOut;
        else if (!keepWaiting())
            outcome = ServerBackupResult::Stopped;
        if (outcome != ServerBackupResult::Done)
            break;
    }
    if (outcome == ServerBackupResult::Done) {
        worker.join();
        if (conversation->failure.empty())
            return {ServerBackupResult::Done, {}};
        return {ServerBackupResult::Failed, withoutSecret(conversation->failure, password)};
    }

    // The connections this conversation opened are cut, which ends every wait of the library.
    const auto giveUp = std::chrono::steady_clock::now() + GiveUpGrace;
    do
        for (const int fd : tcpSockets())
            if (!before.count(fd))
                ::shutdown(fd, SHUT_RDWR);
    while (!conversation->waitFor(WaitStep) && std::chrono::steady_clock::now() < giveUp);
    if (conversation->done)
        worker.join();
    else
        worker.detach();
    return {outcome, {}};
}

}  // namespace vyn
