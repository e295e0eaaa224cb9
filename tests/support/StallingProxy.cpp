#include "tests/support/StallingProxy.h"

#include "tests/support/LoopbackSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <vector>

StallingProxy::StallingProxy(unsigned short targetPort, std::size_t stallAfterServerBytes)
    : targetPort_(targetPort), stallAfter_(stallAfterServerBytes)
{
    listener_ = bindLoopbackSocket(port_);
    ::listen(listener_, 16);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    thread_ = std::thread([this] { serve(); });
}

StallingProxy::~StallingProxy()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
}

void StallingProxy::serve()
{
    struct Pair {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    std::size_t fromServer = 0;
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (!stalled_)
            for (const Pair& pair : pairs) {
                watched.push_back({pair.client, POLLIN, 0});
                watched.push_back({pair.server, POLLIN, 0});
            }
        // A stall that comes from outside is seen within this time.
        ::poll(watched.data(), watched.size(), 50);
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target.sin_port = htons(targetPort_);
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
                pairs.push_back({client, server});
        }
        for (std::size_t i = 2; i < watched.size() && !stalled_; ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP)))
                continue;
            const Pair& pair = pairs[(i - 2) / 2];
            const bool fromClient = watched[i].fd == pair.client;
            char buffer[65536];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            ::send(fromClient ? pair.server : pair.client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            if (!fromClient && stallAfter_ && (fromServer += static_cast<std::size_t>(got)) >= stallAfter_)
                stalled_ = true;
        }
    }
    for (const Pair& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}
