// The backup module stopped and started again in the same process keeps its hourly period.
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "platform/Clock.h"
#include "platform/PrivateProfile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestIntervals.h"

#include <gtest/gtest.h>

using namespace vyn;

namespace {

class CountingBackup : public TVynServ {
public:
    bool CheckDirs() override
    {
        ++runs;
        return false;
    }
    int runs = 0;
};

TEST(BackupModuleRestartTest, StartedAgainTheScheduleStaysAligned)
{
    ScratchDir directory;
    vyn::VirtualTime clock(QDateTime(QDate(2024, 3, 14), QTime(22, 59, 30)));
    CountingBackup backup;
    IniFile = directory.file("Vyn.ini");
    LogFile = directory.file("Log.txt");
    vyn::PrivateProfile(IniFile).writeString("Sets", "StartHour", "0");

    bool done = false;
    backup.ServiceStart(done);
    clock.advance(MinuteMs);  // 23:00:30 aligns the timer
    EXPECT_EQ(backup.TimBack.interval(), HourlyIntervalMs);
    backup.ServiceStop(done);
    clock.advance(20 * MinuteMs);  // 23:20:30
    backup.ServiceStart(done);
    EXPECT_EQ(backup.TimBack.interval(), HourlyIntervalMs);
    clock.advance(HourMs - 1000);
    EXPECT_EQ(backup.runs, 0);
    clock.advance(1000);  // 00:20:30: an hour after the start, at the start hour 0
    EXPECT_EQ(backup.runs, 1);
}

}  // namespace
