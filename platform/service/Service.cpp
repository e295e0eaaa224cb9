#include "platform/service/Service.h"

#include "platform/Error.h"
#include "platform/EventLog.h"
#include "scm/client/ServiceErrors.h"

#include <exception>
#include <thread>

namespace vyn {

namespace {

const char* actionName(std::uint32_t control)
{
    switch (control) {
    case ServiceControlStop:
        return "stop";
    case ServiceControlPause:
        return "pause";
    case ServiceControlContinue:
        return "continue";
    case ServiceControlInterrogate:
        return "interrogate";
    case ServiceControlShutdown:
        return "shutdown";
    default:
        return nullptr;
    }
}

}  // namespace

TService::TService(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName))
{}

bool TService::DoCustomControl(std::uint32_t) { return true; }

void TService::controller(std::uint32_t control)
{
    std::lock_guard lock(mutex_);
    suspended_ = false;
    requests_.push_back(control);
    wake_.notify_all();
}

bool TService::terminated() const
{
    std::lock_guard lock(mutex_);
    return terminated_;
}

void TService::terminate()
{
    std::lock_guard lock(mutex_);
    terminated_ = true;
}

bool TService::takeRequest(bool wait, std::uint32_t& control)
{
    std::unique_lock lock(mutex_);
    if (wait)
        wake_.wait(lock, [this] { return !requests_.empty(); });
    if (requests_.empty())
        return false;
    control = requests_.front();
    requests_.pop_front();
    return true;
}

void TService::processRequests(bool waitForMessage)
{
    std::uint32_t control = 0;
    while (!(waitForMessage && terminated()) && takeRequest(waitForMessage, control))
        handleRequest(control);
}

void TService::suspend()
{
    std::unique_lock lock(mutex_);
    suspended_ = true;
    // A request queued meanwhile resumes the thread as well.
    wake_.wait(lock, [this] { return !suspended_ || !requests_.empty(); });
    suspended_ = false;
}

void TService::main()
{
    statusHandle_ = registerServiceCtrlHandler(name_, GetControlProc());
    if (!statusHandle_) {
        reportFailure(systemErrorMessage(getLastError()));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.clear();
        terminated_ = false;
        suspended_ = false;
    }
    status_.checkPoint = 0;
    reportStatus(ServiceStartPending);
    std::thread controlThread([this] { runControlThread(); });
    controlThread.join();
    reportStatus(ServiceStopped);
}

void TService::runControlThread()
{
    reportStatus(ServiceStartPending);
    bool started = true;
    try {
        ServiceStart(started);
    } catch (const std::exception& error) {
        reportFailure(format("Service failed on %s: %s", "start", error.what()));
        started = false;
    }
    if (!started)
        return;
    reportStatus(ServiceRunning);
    try {
        ServiceExecute();
    } catch (const std::exception& error) {
        reportFailure(format("Service failed on %s: %s", "execute", error.what()));
    }
    processRequests(false);
}

void TService::handleRequest(std::uint32_t control)
{
    const std::uint32_t previous = status_.currentState;
    bool accepted = true;
    try {
        switch (control) {
        case ServiceControlStop:
            reportStatus(ServiceStopPending);
            ServiceStop(accepted);
            if (accepted)
                terminate();
            break;
        case ServiceControlPause:
            reportStatus(ServicePausePending);
            reportStatus(ServicePaused);
            suspend();
            break;
        case ServiceControlContinue:
            reportStatus(ServiceContinuePending);
            reportStatus(ServiceRunning);
            break;
        case ServiceControlInterrogate:
            reportStatus(status_.currentState);
            break;
        case ServiceControlShutdown:
            reportStatus(ServiceStopPending);
            ServiceShutdown();
            terminate();
            break;
        default:
            accepted = DoCustomControl(control);
            // The state stays, and is reported all the same: the manager relays the service's
            // next control once it has a status after this one.
            if (accepted)
                reportStatus(status_.currentState);
            break;
        }
    } catch (const std::exception& error) {
        if (const char* action = actionName(control))
            reportFailure(format("Service failed on %s: %s", action, error.what()));
        else
            reportFailure(format("Service failed in custom message(%d): %s", static_cast<int>(control), error.what()));
        accepted = false;
        if (control == ServiceControlShutdown)
            terminate();
    }
    if (!accepted && control != ServiceControlShutdown)
        reportStatus(previous);
}

void TService::reportStatus(std::uint32_t state)
{
    status_.currentState = state;
    if (state == ServiceStartPending || state == ServiceStopped)
        status_.controlsAccepted = 0;
    else
        status_.controlsAccepted = ServiceAcceptStop | ServiceAcceptPauseContinue | ServiceAcceptShutdown;
    if (isPending(state)) {
        ++status_.checkPoint;
        status_.waitHint = PendingWaitHintMs;
    } else {
        status_.checkPoint = 0;
        status_.waitHint = 0;
    }
    if (!setServiceStatus(statusHandle_, status_))
        reportFailure(systemErrorMessage(getLastError()));
}

void TService::reportFailure(const std::string& message) const { writeEventLogError(name_, message); }

}  // namespace vyn
