#include "core/backup/ServiceTask.h"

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
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vyn {

namespace {

constexpr std::size_t MaxRequestLength = std::numeric_limits<unsigned short>::max();
// Kept output lines: enough to tell what went wrong, bounded whatever the server says.
constexpr std::size_t MaxKeptLines = 200;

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

// The text with every occurrence of the secret masked.
std::string withoutSecret(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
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

constexpr auto WaitStep = std::chrono::milliseconds(100);
// After its connection was shut down the library gives up at once; a thread that is still
// busy then (say, in a name lookup) is left to finish on its own.
constexpr auto GiveUpGrace = std::chrono::seconds(10);

}  // namespace

// The conversation of one request, shared with the thread that holds it: when the waiting
// side gives up on a thread that cannot be woken, the thread finishes on its own with its
// state. Its end is told through a pipe, which the waiting side polls with a time limit.
struct ServiceTask::Conversation {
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
    void finish()
    {
        done = true;
        finishedWrite.reset();
    }

    // Starts the action on an attached service and reads its output to the end. Empty when the
    // output was read to its end, otherwise what went wrong.
    std::string run(const FirebirdServices& services, fbapi::Handle& service, const std::string& request)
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
            services.query(status, &service, nullptr, 0, nullptr, static_cast<unsigned short>(query.size()),
                           query.data(), static_cast<unsigned short>(reply.size()), reply.data());
            if (fbapi::failed(status))
                return statusText(services, status);
            const std::optional<std::string_view> line =
                servicebuffers::parseLineReply(std::string_view(reply.data(), reply.size()));
            if (!line)
                return "The server's reply to a query for its output was malformed";
            if (line->empty())
                return {};
            if (keepLine && lines.size() < MaxKeptLines && keepLine(*line))
                lines.emplace_back(*line);
        }
    }

    void converse(const FirebirdServices& services, const std::string& serviceName, const std::string& parameters,
                  const std::string& request)
    {
        fbapi::Status status[fbapi::StatusLength] = {};
        fbapi::Handle service = 0;
        services.attach(status, static_cast<unsigned short>(serviceName.size()), serviceName.data(), &service,
                        static_cast<unsigned short>(parameters.size()), parameters.data());
        // The library sets its own handlers for the stop signals when it first connects; a stop
        // is this program's to handle.
        reclaimStopSignals();
        if (fbapi::failed(status)) {
            failure = statusText(services, status);
        } else {
            failure = run(services, service, request);
            services.detach(status, &service);
            if (failure.empty() && fbapi::failed(status))
                failure = statusText(services, status);
        }
        finish();
    }

    KeepLine keepLine;
    std::set<int> socketsBefore;
    std::thread worker;
    std::atomic<bool> done{false};
    // Written by the conversation's thread before it sets done.
    std::string failure;
    std::vector<std::string> lines;
    FileDescriptor finishedRead;
    FileDescriptor finishedWrite;
};

ServiceTask::ServiceTask(const ServiceLogin& login, const std::optional<std::string>& request, KeepLine keepLine)
    : conversation_(std::make_shared<Conversation>()), password_(login.password)
{
    // Loading the client library is the one failure that is raised rather than returned.
    const FirebirdServices& services = firebirdServices();
    conversation_->keepLine = std::move(keepLine);
    // A TCP service name needs a host.
    if (login.serverName.empty()) {
        conversation_->failure = "No server is named (ServerName is empty)";
        conversation_->finish();
        return;
    }
    const std::string serviceName = servicebuffers::serviceManagerName(login.serverName);
    const std::optional<std::string> parameters = servicebuffers::attachParameters(login.user, login.password);
    if (serviceName.size() > MaxRequestLength || !parameters || !request) {
        conversation_->failure = "The server name, user, password or a path is too long for the server's request";
        conversation_->finish();
        return;
    }
    conversation_->socketsBefore = tcpSockets();
    conversation_->worker =
        std::thread([&services, serviceName, parameters = *parameters, request = *request, c = conversation_] {
            // Stop signals are the waiting thread's to see; here they would only break off the
            // library's reads.
            blockStopSignalsInThisThread();
            c->converse(services, serviceName, parameters, request);
        });
}

ServiceTask::ServiceTask(ServiceTask&&) noexcept = default;

ServiceTask::~ServiceTask()
{
    if (conversation_ && conversation_->worker.joinable())
        wait(std::chrono::milliseconds(0), [] { return false; });
}

ServiceOutcome ServiceTask::wait(std::chrono::milliseconds bound, const KeepWaiting& keepWaiting)
{
    Conversation& conversation = *conversation_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    ServiceResult result = ServiceResult::Done;
    while (!conversation.waitFor(WaitStep)) {
        if (std::chrono::steady_clock::now() >= deadline)
            result = ServiceResult::TimedOut;
        else if (!keepWaiting())
            result = ServiceResult::Stopped;
        if (result != ServiceResult::Done)
            break;
    }
    if (result == ServiceResult::Done) {
        if (conversation.worker.joinable())
            conversation.worker.join();
        if (conversation.failure.empty())
            return {ServiceResult::Done, {}, conversation.lines};
        return {ServiceResult::Failed, withoutSecret(conversation.failure, password_), conversation.lines};
    }

    // The connections this conversation opened are cut, which ends every wait of the library.
    const auto giveUp = std::chrono::steady_clock::now() + GiveUpGrace;
    do
        for (const int fd : tcpSockets())
            if (!conversation.socketsBefore.count(fd))
                ::shutdown(fd, SHUT_RDWR);
    while (!conversation.waitFor(WaitStep) && std::chrono::steady_clock::now() < giveUp);
    if (conversation.done)
        conversation.worker.join();
    else
        conversation.worker.detach();
    return {result, {}, {}};
}

}  // namespace vyn
