#include "platform/Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

void runEventLoopFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(TimerTest, TicksOnTheCreatingThreadWhenSwitchedOnFromAnother)
{
    std::atomic<int> ticks{0};
    QThread* tickThread = nullptr;
    vyn::Timer timer(20, [&] {
        tickThread = QThread::currentThread();
        ++ticks;
    });
    std::thread([&] { timer.setEnabled(true); }).join();
    runEventLoopFor(200);
    timer.setEnabled(false);
    EXPECT_GE(ticks.load(), 3);
    EXPECT_EQ(tickThread, QThread::currentThread());
}

TEST(TimerTest, SwitchOffFromAnotherThreadTakesEffectWhileTheMainThreadIsBusy)
{
    std::atomic<int> watchedTicks{0};
    vyn::Timer watched(30, [&] { ++watchedTicks; });
    std::thread switcher;
    // A long tick keeps the main thread busy while the watched timer falls due; another
    // thread switches the watched timer off meanwhile.
    vyn::Timer busy(10, [&] {
        switcher = std::thread([&] {
            QThread::msleep(100);
            watched.setEnabled(false);
        });
        QThread::msleep(300);
    });
    watched.setEnabled(true);
    busy.setEnabled(true);
    QThread::msleep(20);
    runEventLoopFor(15);  // delivers the busy tick, which blocks for 300 ms
    busy.setEnabled(false);
    switcher.join();
    runEventLoopFor(200);
    EXPECT_EQ(watchedTicks.load(), 0);
}

TEST(TimerTest, SwitchedOffAndOnWhileTheMainThreadIsBusyTheDueTickIsDroppedAndThePeriodRestarts)
{
    std::atomic<int> watchedTicks{0};
    vyn::Timer watched(60, [&] { ++watchedTicks; });
    std::thread restarter;
    // Both fall due before the loop runs again; the busy one first. While its tick holds the
    // thread, another thread switches the watched timer off and on.
    vyn::Timer busy(50, [&] {
        restarter = std::thread([&] {
            watched.setEnabled(false);
            watched.setEnabled(true);
        });
        restarter.join();
        QThread::msleep(100);
    });
    busy.setEnabled(true);
    watched.setEnabled(true);
    QThread::msleep(80);
    QCoreApplication::processEvents();
    busy.setEnabled(false);
    runEventLoopFor(30);
    EXPECT_EQ(watchedTicks.load(), 0);
    runEventLoopFor(100);
    watched.setEnabled(false);
    EXPECT_GE(watchedTicks.load(), 1);
}

TEST(TimerTest, AnOverdueTimerDeliversOneTickNotOnePerMissedPeriod)
{
    int ticks = 0;
    vyn::Timer timer(20, [&] { ++ticks; });
    timer.setEnabled(true);
    QThread::msleep(300);  // fifteen periods pass without an event loop
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    timer.setEnabled(false);
    EXPECT_EQ(ticks, 1);
}

TEST(TimerTest, AnErrorEscapingATickGoesToTheHandlerAndTheTimerGoesOn)
{
    std::vector<std::string> reported;
    vyn::setTickErrorHandler([&](const std::string& message) { reported.push_back(message); });
    int ticks = 0;
    vyn::Timer timer(20, [&] {
        ++ticks;
        throw std::runtime_error("Range check error");
    });
    timer.setEnabled(true);
    runEventLoopFor(130);
    timer.setEnabled(false);
    vyn::setTickErrorHandler(nullptr);
    ASSERT_GE(ticks, 2);
    EXPECT_EQ(reported.size(), static_cast<size_t>(ticks));
    EXPECT_EQ(reported.front(), "Range check error");
}

}  // namespace
