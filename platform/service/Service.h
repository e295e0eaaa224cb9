#pragma once
#include "platform/service/ServiceDispatcher.h"
#include "scm/client/ServiceTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vyn {

// A service module: one service of the process, with its handlers. When the manager starts
// the service, its main function reports start pending and runs a control thread of the
// module's own, which calls ServiceStart and then ServiceExecute; ServiceExecute handles the
// control requests that the module's control callback queues (processRequests) until the
// service is to end. Pause and continue have no handlers: pause only suspends the control
// thread. A stopped service can be started again; the module keeps its fields as they were.
class TService {
public:
    // Reported in every pending state.
    static constexpr std::uint32_t PendingWaitHintMs = 5000;

    TService(std::string name, std::string displayName);
    virtual ~TService() = default;
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const std::string& name() const { return name_; }
    const std::string& displayName() const { return displayName_; }

    // Handlers, called on the control thread.
    virtual void ServiceStart(bool& started) = 0;
    virtual void ServiceStop(bool& stopped) = 0;
    virtual void ServiceShutdown() = 0;
    virtual void ServiceExecute() = 0;
    // A control code other than the standard ones; accepted without action unless a module
    // says otherwise.
    virtual bool DoCustomControl(std::uint32_t control);

    // The module's control callback: a plain routine that hands each code to controller() of
    // the process's instance of the module.
    virtual ControlProc GetControlProc() = 0;

    // Queues a control request for the control thread, resuming it first when a pause has
    // suspended it. Called on the dispatcher's thread.
    void controller(std::uint32_t control);

    // For ServiceExecute: whether the control thread has been told to end, and the handling
    // of queued requests (waiting for each one until told to end, or only those queued now).
    bool terminated() const;
    void processRequests(bool waitForMessage);

    // The service's life from start to stop; the service's main function.
    void main();

private:
    void runControlThread();
    bool takeRequest(bool wait, std::uint32_t& control);
    void handleRequest(std::uint32_t control);
    void suspend();
    void terminate();
    void reportStatus(std::uint32_t state);
    void reportFailure(const std::string& message) const;

    std::string name_;
    std::string displayName_;
    ServiceStatusHandle statusHandle_ = nullptr;
    ServiceStatusRecord status_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::uint32_t> requests_;
    bool terminated_ = false;
    bool suspended_ = false;
};

}  // namespace vyn
