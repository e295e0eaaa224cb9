#include "tests/core/backup/TestBackupModule.h"

#include <gtest/gtest.h>

using namespace vyn;

namespace {

constexpr qint64 Minute = 60 * 1000;
constexpr qint64 Hour = 60 * Minute;

QDateTime at(int hour, int minute, int second) { return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second)); }

// The store preparation of each run records when the run took place; the start hour is
// moved along so that every hourly tick shows up as a run.
class ScheduleTest : public testing::Test {
protected:
    void setStartHour(int hour) { writeAll(IniFile, "[Sets]\r\nStartHour=" + std::to_string(hour) + "\r\n"); }
    void start()
    {
        bool started = false;
        module.ServiceStart(started);
        ASSERT_TRUE(started);
    }
    void stop()
    {
        bool stopped = false;
        module.ServiceStop(stopped);
        ASSERT_TRUE(stopped);
    }

    ScratchDir dir;
    TestBackupModule module{dir};
};

TEST_F(ScheduleTest, StartedBeforeTheStartHourRunsAtItsFirstMinuteThenHourly)
{
    vyn::VirtualTime time(at(10, 37, 20));
    setStartHour(11);
    start();
    time.advance(22 * Minute + 30000);  // to 10:59:50
    EXPECT_TRUE(module.checkDirsTimes.empty());
    EXPECT_EQ(module.TimBack.interval(), UnalignedIntervalMs);

    time.advance(Minute);  // to 11:00:50
    ASSERT_EQ(module.checkDirsTimes.size(), 1u);
    EXPECT_EQ(module.checkDirsTimes[0], at(11, 0, 20));
    EXPECT_EQ(module.TimBack.interval(), HourlyIntervalMs);

    setStartHour(12);
    time.advance(Hour);
    setStartHour(13);
    time.advance(Hour);
    ASSERT_EQ(module.checkDirsTimes.size(), 3u);
    EXPECT_EQ(module.checkDirsTimes[1], at(12, 0, 20));
    EXPECT_EQ(module.checkDirsTimes[2], at(13, 0, 20));
}

TEST_F(ScheduleTest, StartedJustAfterTheStartHourAlignsAtTheNextHourAndSkipsTheDay)
{
    vyn::VirtualTime time(at(11, 0, 30));
    setStartHour(11);
    start();
    time.advance(Minute);  // the first tick, 11:01:30, is outside minute 0
    EXPECT_EQ(module.TimBack.interval(), UnalignedIntervalMs);
    time.advance(59 * Minute);  // 12:00:30 aligns
    EXPECT_EQ(module.TimBack.interval(), HourlyIntervalMs);
    time.advance(11 * Hour + 59 * Minute);  // to 23:59:30
    EXPECT_TRUE(module.checkDirsTimes.empty());
}

TEST_F(ScheduleTest, StopAndStartAgainKeepTheHourlyIntervalCountedFromTheStart)
{
    vyn::VirtualTime time(at(0, 59, 5));
    setStartHour(2);
    start();
    time.advance(Minute);  // 01:00:05 aligns
    EXPECT_EQ(module.TimBack.interval(), HourlyIntervalMs);

    stop();  // a restart at 01:00:05
    start();
    time.advance(Hour + 1000);
    ASSERT_EQ(module.checkDirsTimes.size(), 1u);
    EXPECT_EQ(module.checkDirsTimes[0], at(2, 0, 5));

    stop();
    time.advance(40 * Minute);  // stopped: nothing ticks
    setStartHour(3);
    start();  // 02:40:06
    time.advance(Hour);
    ASSERT_EQ(module.checkDirsTimes.size(), 2u);
    EXPECT_EQ(module.checkDirsTimes[1], at(3, 40, 6));
}

TEST_F(ScheduleTest, ATickOverdueAfterALongRunComesOnceAndSeesTheHourOfItsDelivery)
{
    vyn::VirtualTime time(at(0, 59, 0));
    setStartHour(1);
    start();
    // The first run keeps the main thread busy for two and a half hours.
    module.checkDirsResult = true;
    time.advance(Minute);
    ASSERT_EQ(module.checkDirsTimes.size(), 1u);
    time.spend(2 * Hour + 30 * Minute);  // now 03:30:00; the ticks of 02:00 and 03:00 were missed
    setStartHour(3);
    time.advance(1000);
    ASSERT_EQ(module.checkDirsTimes.size(), 2u);
    EXPECT_EQ(module.checkDirsTimes[1], at(3, 30, 0));
    time.advance(Hour - 2000);
    EXPECT_EQ(module.checkDirsTimes.size(), 2u);
}

}  // namespace
