// The backup module stopped and started again in the same process keeps its hourly period.
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "platform/Clock.h"
#include "platform/PrivateProfile.h"

#include <QTemporaryDir>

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
    QTemporaryDir directory;
    vyn::VirtualTime clock(QDateTime(QDate(2024, 3, 14), QTime(22, 59, 30)));
    CountingBackup backup;
    IniFile = directory.filePath("Vyn.ini").toStdString();
    LogFile = directory.filePath("Log.txt").toStdString();
    vyn::PrivateProfile(IniFile).writeString("Sets", "StartHour", "0");

    bool done = false;
    backup.ServiceStart(done);
    clock.advance(60000);  // 23:00:30 aligns the timer
    EXPECT_EQ(backup.TimBack.interval(), 3600000);
    backup.ServiceStop(done);
    clock.advance(20 * 60000);  // 23:20:30
    backup.ServiceStart(done);
    EXPECT_EQ(backup.TimBack.interval(), 3600000);
    clock.advance(3600000 - 1000);
    EXPECT_EQ(backup.runs, 0);
    clock.advance(1000);  // 00:20:30: an hour after the start, at the start hour 0
    EXPECT_EQ(backup.runs, 1);
}

}  // namespace
