#include "platform/service/TimerService.h"

namespace vyn {

TimerService::TimerService(std::string name, std::string displayName, Timer& timer)
    : TService(std::move(name), std::move(displayName)), timer_(timer)
{}

void TimerService::ServiceStart(bool& started)
{
    timer_.setEnabled(true);
    started = true;
}

void TimerService::ServiceStop(bool& stopped)
{
    timer_.setEnabled(false);
    stopped = true;
}

void TimerService::ServiceShutdown() { timer_.setEnabled(false); }

void TimerService::ServiceExecute()
{
    while (!terminated())
        processRequests(true);
}

}  // namespace vyn
