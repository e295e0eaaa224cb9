#pragma once
#include "platform/FileDescriptor.h"

#include <mutex>
#include <string>
#include <vector>

namespace vyn {

// A blocking client connection to the service manager's Unix socket that exchanges
// protocol lines. Sending is safe from several threads; one thread reads.
class LineSocket {
public:
    LineSocket() = default;
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // False when the socket cannot be reached.
    bool connectTo(const std::string& path);
    bool send(const std::vector<std::string>& fields);
    // The next line's fields; false at end of stream or on a read error.
    bool receive(std::vector<std::string>& fields);
    // One request and its answer.
    bool request(const std::vector<std::string>& fields, std::vector<std::string>& answer);

private:
    FileDescriptor fd_;
    std::mutex sendMutex_;
    std::string buffer_;
};

}  // namespace vyn
