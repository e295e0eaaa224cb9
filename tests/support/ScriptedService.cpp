// A service process whose one service "Scripted" reports the statuses given on its command
// line, 150 ms apart, each as "state:checkpoint:waithint"; when the last one is not stopped it
// then waits for the stop control and reports stopped. For replies a well-behaved service
// would not give, such as a checkpoint that goes back.
#include "platform/service/ServiceDispatcher.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<vyn::ServiceStatusRecord> script;
std::mutex mutex;
std::condition_variable stopRequested;
bool stopping = false;

void handler(std::uint32_t control)
{
    if (control != vyn::ServiceControlStop && control != vyn::ServiceControlShutdown)
        return;
    std::lock_guard lock(mutex);
    stopping = true;
    stopRequested.notify_all();
}

void serviceMain(const std::string& name)
{
    vyn::ServiceStatusHandle handle = vyn::registerServiceCtrlHandler(name, handler);
    for (const vyn::ServiceStatusRecord& status : script) {
        vyn::setServiceStatus(handle, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (!script.empty() && script.back().currentState == vyn::ServiceStopped)
        return;
    std::unique_lock lock(mutex);
    stopRequested.wait(lock, [] { return stopping; });
    vyn::setServiceStatus(handle, vyn::ServiceStatusRecord());
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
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
    return vyn::startServiceCtrlDispatcher({{"Scripted", serviceMain}}) ? 0 : 1;
}
