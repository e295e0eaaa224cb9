#pragma once
#include <QDateTime>

#include <mutex>
#include <set>

namespace vyn {

class Timer;

// Local wall-clock time. Every schedule and calendar reads "now" here, so that tests can
// run them in virtual time.
QDateTime now();

// While an object of this class exists, now() answers its virtual time and every Timer
// fires only when the test advances that time. One at a time per process.
class VirtualTime {
public:
    explicit VirtualTime(const QDateTime& start);
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    QDateTime current() const;
    // Lets time pass up to now + ms, firing each due timer in order on the calling thread.
    void advance(qint64 ms);
    // Lets time pass without firing anything, as when the main thread is busy in a tick.
    void spend(qint64 ms);

    static VirtualTime* active();

private:
    friend class Timer;
    void arm(Timer* timer);
    void disarm(Timer* timer);
    qint64 currentMs() const;

    mutable std::recursive_mutex mutex_;
    qint64 nowMs_;
    std::set<Timer*> armed_;
};

}  // namespace vyn
