#include "LineSocket.h"

#include "ServiceManagerProtocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vyn {

LineSocket::~LineSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LineSocket::connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool LineSocket::send(const std::vector<std::string>& fields)
{
    const std::string line = encodeLine(fields);
    std::lock_guard lock(sendMutex_);
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t count = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

bool LineSocket::receive(std::vector<std::string>& fields)
{
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            fields = decodeLine(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(count));
    }
}

bool LineSocket::request(const std::vector<std::string>& fields, std::vector<std::string>& answer)
{
    return send(fields) && receive(answer);
}

}  // namespace vyn
