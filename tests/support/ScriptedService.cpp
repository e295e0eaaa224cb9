// A service process with two services, "Scripted" and "ScriptedToo", each of which reports
// the statuses given on the command line, 150 ms apart, each as "state:checkpoint:waithint";
// when the last one is not stopped it then waits for the stop control and reports stopped. So
// a script that ends in a pending state hangs there: the manager takes no stop meanwhile. For
// replies a well-behaved service would not give, such as a checkpoint that goes back.
//   ScriptedService [--ignore-term] STATUS...
// --ignore-term: the process ignores SIGTERM, as one stuck past help does.
#include "platform/service/ServiceDispatcher.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<vyn::ServiceStatusRecord> script;

// One service's wait for its stop.
struct StopRequest {
    std::mutex mutex;
    std::condition_variable requested;
    bool stopping = false;
};
StopRequest stopRequests[2];

template <int Index>
void handler(std::uint32_t control)
{
    if (control != vyn::ServiceControlStop && control != vyn::ServiceControlShutdown)
        return;
    std::lock_guard lock(stopRequests[Index].mutex);
    stopRequests[Index].stopping = true;
    stopRequests[Index].requested.notify_all();
}

template <int Index>
void serviceMain(const std::string& name)
{
    vyn::ServiceStatusHandle handle = vyn::registerServiceCtrlHandler(name, handler<Index>);
    for (const vyn::ServiceStatusRecord& status : script) {
        vyn::setServiceStatus(handle, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (!script.empty() && script.back().currentState == vyn::ServiceStopped)
        return;
    std::unique_lock lock(stopRequests[Index].mutex);
    stopRequests[Index].requested.wait(lock, [] { return stopRequests[Index].stopping; });
    vyn::setServiceStatus(handle, vyn::ServiceStatusRecord());
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--ignore-term")) {
            std::signal(SIGTERM, SIG_IGN);
            continue;
        }
        vyn::ServiceStatusRecord status;
        const std::string step = argv[i];
        const auto first = step.find(':');
        const auto second = step.find(':', first + 1);
        vyn::parseNumber(step.substr(0, first), status.currentState);
        vyn::parseNumber(step.substr(first + 1, second - first - 1), status.checkPoint);
        vyn::parseNumber(step.substr(second + 1), status.waitHint);
        status.controlsAccepted =
            status.currentState == vyn::ServiceRunning ? std::uint32_t(vyn::ServiceAcceptStop) : 0u;
        script.push_back(status);
    }
    return vyn::startServiceCtrlDispatcher({{"Scripted", serviceMain<0>}, {"ScriptedToo", serviceMain<1>}}) ? 0 : 1;
}
