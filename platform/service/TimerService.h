#pragma once
#include "platform/Timer.h"
#include "platform/service/Service.h"

#include <cstdint>
#include <string>

namespace vyn {

// A service module whose work is done by a timer on the main thread: the start handler
// switches the timer on, the stop and shutdown handlers switch it off, and the execute handler
// handles control requests until the service is to end. Nothing else runs on the control
// thread, so a long tick on the main thread never delays a stop.
class TimerService : public TService {
public:
    void ServiceStart(bool& started) override;
    void ServiceStop(bool& stopped) override;
    void ServiceShutdown() override;
    void ServiceExecute() override;

protected:
    // The timer is the derived module's own; only a reference is kept here.
    TimerService(std::string name, std::string displayName, Timer& timer);

private:
    Timer& timer_;
};

// The control callback of a module that the process reaches through one global reference:
// a plain routine, as the dispatcher needs, that hands each control code to that module.
template <auto& Instance>
ControlProc forwardControlsTo()
{
    return [](std::uint32_t control) { Instance->controller(control); };
}

}  // namespace vyn
