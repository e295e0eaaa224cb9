#include "platform/Timer.h"

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/ProgramPaths.h"

#include <QThread>
#include <QTimer>

#include <mutex>

namespace vyn {

namespace {

std::mutex tickErrorMutex;
std::function<void(const std::string&)> tickErrorHandler;

void reportTickError(const std::string& message)
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(tickErrorMutex);
        handler = tickErrorHandler;
    }
    if (handler)
        handler(message);
    else
        writeEventLogError(programFileName(), message);
}

}  // namespace

void setTickErrorHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(tickErrorMutex);
    tickErrorHandler = std::move(handler);
}

Timer::Timer(int intervalMs, std::function<void()> onTimer)
    : onTimer_(std::move(onTimer)), interval_(intervalMs), qtimer_(new QTimer)
{
    qtimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(qtimer_, &QTimer::timeout, [this] { fire(); });
}

Timer::~Timer()
{
    if (VirtualTime* virtualTime = VirtualTime::active())
        virtualTime->disarm(this);
    delete qtimer_;
}

void Timer::setEnabled(bool on)
{
    if (enabled_.exchange(on) == on)
        return;
    if (VirtualTime* virtualTime = VirtualTime::active()) {
        if (on) {
            std::lock_guard lock(virtualTime->mutex_);
            virtualDueMs_ = virtualTime->nowMs_ + interval_.load();
            virtualTime->armed_.insert(this);
        } else {
            virtualTime->disarm(this);
        }
        return;
    }
    if (on)
        ++armings_;
    if (QThread::currentThread() == qtimer_->thread())
        applyEnabled();
    else
        QMetaObject::invokeMethod(
            qtimer_, [this] { applyEnabled(); }, Qt::QueuedConnection);
}

void Timer::applyEnabled()
{
    if (!enabled_.load()) {
        qtimer_->stop();
        return;
    }
    const unsigned armings = armings_.load();
    if (armings != appliedArmings_ || !qtimer_->isActive()) {
        appliedArmings_ = armings;
        qtimer_->start(interval_.load());
    }
}

void Timer::setInterval(int intervalMs)
{
    interval_.store(intervalMs);
    if (!enabled_.load())
        return;
    if (VirtualTime* virtualTime = VirtualTime::active()) {
        std::lock_guard lock(virtualTime->mutex_);
        virtualDueMs_ = virtualTime->nowMs_ + intervalMs;
        return;
    }
    qtimer_->start(intervalMs);
}

void Timer::fire()
{
    if (!enabled_.load())
        return;
    // Switched off and on again while this thread was busy: the tick that fell due before
    // belongs to the old period. The new period starts now.
    if (!VirtualTime::active() && armings_.load() != appliedArmings_) {
        applyEnabled();
        return;
    }
    if (VirtualTime* virtualTime = VirtualTime::active()) {
        std::lock_guard lock(virtualTime->mutex_);
        const qint64 interval = interval_.load();
        virtualDueMs_ += interval;
        if (virtualDueMs_ <= virtualTime->nowMs_)
            virtualDueMs_ = virtualTime->nowMs_ + interval;
    }
    try {
        onTimer_();
    } catch (const std::exception& error) {
        reportTickError(error.what());
    }
}

}  // namespace vyn
