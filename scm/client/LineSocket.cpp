#include "scm/client/LineSocket.h"

#include "platform/FileIo.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vyn {

bool LineSocket::connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_ && ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd_.reset();
    return bool(fd_);
}

bool LineSocket::send(const std::vector<std::string>& fields)
{
    const std::string line = encodeLine(fields);
    std::lock_guard lock(sendMutex_);
    return sendAll(fd_.get(), line);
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
        const ssize_t count = readSome(fd_.get(), chunk, sizeof chunk);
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
