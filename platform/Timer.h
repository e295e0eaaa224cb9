#pragma once
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <string>

class QTimer;

namespace vyn {

// The timer component of a service module. It ticks on the thread that created it (the
// main thread), one tick at a time with everything else that thread does. Any thread may
// switch it on or off; a switch-off takes effect at once, even while that thread is busy,
// so a tick that was already due but not yet delivered no longer runs. An overdue tick is
// delivered once when the thread is free, not once per missed period. Setting the interval
// re-arms the timer from that moment.
class Timer {
public:
    Timer(int intervalMs, std::function<void()> onTimer);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_.load(); }
    void setInterval(int intervalMs);
    int interval() const { return interval_.load(); }

private:
    friend class VirtualTime;
    void fire();
    void applyEnabled();

    std::function<void()> onTimer_;
    std::atomic<int> interval_;
    std::atomic<bool> enabled_{false};
    std::atomic<unsigned> armings_{0};
    unsigned appliedArmings_ = 0;
    QTimer* qtimer_;
    qint64 virtualDueMs_ = 0;
};

// Where an error that escapes a tick goes. By default it becomes an error entry in the event
// log under the program's file name, and the program goes on.
void setTickErrorHandler(std::function<void(const std::string& message)> handler);

}  // namespace vyn
