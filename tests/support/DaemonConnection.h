#pragma once
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// A raw connection to a vynscm daemon, for the tests that send what the client library never
// would: any request line, from any user, in any amount.

// A blocking connection whose sends and receives give up after 10 s; invalid when the daemon
// cannot be reached.
inline vyn::FileDescriptor connectToDaemon(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    vyn::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval bound{10, 0};
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

// The next line from the connection, without its line break; empty at the end of the
// connection or after the receive bound.
inline std::string readLine(int socket)
{
    std::string line;
    char byte;
    while (vyn::readSome(socket, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

// Sends one request in the protocol's encoding and returns the answer line as it came.
inline std::string ask(int socket, const std::vector<std::string>& request)
{
    return vyn::sendAll(socket, vyn::encodeLine(request)) ? readLine(socket) : std::string();
}
