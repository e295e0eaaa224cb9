#pragma once
#include "core/backup/RunWaits.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// How a request to a server's service manager ended.
enum class ServiceResult {
    Done,      // the server took the request and its output was read to the end
    Failed,    // the services interface reported an error, or a reply was malformed
    TimedOut,  // the server did not finish within the bound
    Stopped,   // keepWaiting answered false
};

// What came of it: for a failure the server's own words (its status messages, as its tools
// print them) or what else went wrong; the output lines that the task was asked to keep.
struct ServiceOutcome {
    ServiceResult result = ServiceResult::Failed;
    std::string reason;
    std::vector<std::string> lines;
};

// Who asks which server: its host, and the user and password of a source entry.
struct ServiceLogin {
    std::string serverName;
    std::string user;
    std::string password;
};

// One request to the service manager of a Firebird server over TCP ("<server>:service_mgr"),
// carried out on a thread of its own from the start: attach, start the action, read the
// output to its end, detach. The output lines that keepLine accepts are kept (at most a few
// hundred, the first ones); the others are read only to let the server go on. An empty server
// name and a request that cannot be coded (nothing) fail before any connection. The password
// never appears in a reason. Raises vyn::Error when the client library cannot be loaded.
//
// A server that stops answering, or a run that is stopped, has the task's connection shut
// down under the client library, which then gives up at once. Only one task goes on at a time
// in a process: the cut reaches the TCP connections that appeared while it went on.
class ServiceTask {
public:
    using KeepLine = std::function<bool(std::string_view)>;

    ServiceTask(const ServiceLogin& login, const std::optional<std::string>& request, KeepLine keepLine = {});
    ServiceTask(ServiceTask&&) noexcept;
    ServiceTask& operator=(ServiceTask&&) = delete;
    // A task not waited for to its end is cut off.
    ~ServiceTask();

    // Waits for the end for at most the bound, asking keepWaiting about every 100 ms.
    ServiceOutcome wait(std::chrono::milliseconds bound, const KeepWaiting& keepWaiting);

private:
    struct Conversation;
    std::shared_ptr<Conversation> conversation_;
    std::string password_;
};

}  // namespace vyn
