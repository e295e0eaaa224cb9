#include "platform/Clock.h"

#include "platform/Timer.h"

#include <atomic>
#include <stdexcept>

namespace vyn {

namespace {
std::atomic<VirtualTime*> activeVirtualTime{nullptr};
}

QDateTime now()
{
    if (VirtualTime* virtualTime = activeVirtualTime.load())
        return virtualTime->current();
    return QDateTime::currentDateTime();
}

VirtualTime::VirtualTime(const QDateTime& start) : nowMs_(start.toMSecsSinceEpoch())
{
    VirtualTime* expected = nullptr;
    if (!activeVirtualTime.compare_exchange_strong(expected, this))
        throw std::logic_error("only one VirtualTime may exist at a time");
}

VirtualTime::~VirtualTime() { activeVirtualTime.store(nullptr); }

VirtualTime* VirtualTime::active() { return activeVirtualTime.load(); }

QDateTime VirtualTime::current() const { return QDateTime::fromMSecsSinceEpoch(currentMs()); }

qint64 VirtualTime::currentMs() const
{
    std::lock_guard lock(mutex_);
    return nowMs_;
}

void VirtualTime::arm(Timer* timer)
{
    std::lock_guard lock(mutex_);
    armed_.insert(timer);
}

void VirtualTime::disarm(Timer* timer)
{
    std::lock_guard lock(mutex_);
    armed_.erase(timer);
}

void VirtualTime::spend(qint64 ms)
{
    std::lock_guard lock(mutex_);
    nowMs_ += ms;
}

void VirtualTime::advance(qint64 ms)
{
    const qint64 target = currentMs() + ms;
    for (;;) {
        Timer* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (Timer* timer : armed_)
                if (timer->virtualDueMs_ <= target && (!next || timer->virtualDueMs_ < next->virtualDueMs_))
                    next = timer;
            if (!next) {
                nowMs_ = std::max(nowMs_, target);
                return;
            }
            nowMs_ = std::max(nowMs_, next->virtualDueMs_);
        }
        next->fire();
    }
}

}  // namespace vyn
