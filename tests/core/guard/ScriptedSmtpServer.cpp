#include "tests/core/guard/ScriptedSmtpServer.h"

#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// No test dialogue takes longer; a client that hangs is then cut off.
constexpr auto ConversationLimit = std::chrono::seconds(20);

// Waits for input on fd until the deadline or the stop flag; true when there is some.
bool readable(int fd, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stopping)
{
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0)
            return true;
    }
    return false;
}

void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

std::string verbOf(const std::string& line)
{
    std::string verb = line.substr(0, line.find_first_of(" \r\n"));
    for (char& c : verb)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return verb;
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(SmtpScript script) : script_(std::move(script))
{
    listener_ = bindLoopbackSocket(port_);
    ::listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
}

void ScriptedSmtpServer::finish()
{
    clientDone_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ScriptedSmtpServer::serve()
{
    const auto deadline = std::chrono::steady_clock::now() + ConversationLimit;
    // Once the client is done, a connection it made waits in the backlog; none there means
    // it never connected.
    bool pending = false;
    while (!pending && !stopping_ && !clientDone_ && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{listener_, POLLIN, 0};
        pending = ::poll(&entry, 1, 50) > 0;
    }
    pollfd entry{listener_, POLLIN, 0};
    if (!pending && !(clientDone_ && ::poll(&entry, 1, 0) > 0))
        return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    ++connections_;
    converse(connection);
    ::close(connection);
}

void ScriptedSmtpServer::converse(int connection)
{
    const auto deadline = std::chrono::steady_clock::now() + ConversationLimit;
    auto reply = [&](const std::string& text) {
        if (!text.empty())
            sendAll(connection, text + "\r\n");
    };
    reply(script_.greeting);
    std::string pending;  // bytes not yet split into lines
    std::string held;     // replies held back for a pipelining client
    bool inData = false;
    std::string data;
    char buffer[4096];
    while (readable(connection, deadline, stopping_)) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        received_.append(buffer, static_cast<size_t>(n));
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (inData && line != ".") {
                data += line + "\r\n";
                continue;
            }
            const std::string verb = inData ? "." : verbOf(line);
            if (inData) {
                messages_.push_back(data);
                data.clear();
                inData = false;
            }
            commands_.push_back(verb);
            const std::string& answer = script_.replies[verb];
            if (script_.holdRepliesUntilData && (verb == "RSET" || verb == "MAIL" || verb == "RCPT")) {
                held += answer + "\r\n";
                continue;
            }
            if (verb == "DATA") {
                if (!held.empty())
                    sendAll(connection, held);
                held.clear();
                inData = answer.starts_with("354");
            }
            reply(answer);
            if (verb == script_.hangUpAfter)
                return;
        }
    }
}

unsigned short unusedLoopbackPort()
{
    unsigned short port = 0;
    ::close(bindLoopbackSocket(port));
    return port;
}
