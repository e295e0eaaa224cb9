#include "platform/Clock.h"
#include "platform/Error.h"
#include "tests/core/backup/TestBackupModule.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TwoProcesses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vyn;

namespace {

QDateTime at(int hour, int minute, int second) { return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second)); }

class ActivityLogTest : public testing::Test {
protected:
    ScratchDir dir;
    TestBackupModule module{dir};
};

TEST_F(ActivityLogTest, EntriesStartWithALineBreakAndCarryShortDateAndLongTime)
{
    {
        vyn::VirtualTime time(at(10, 5, 7));
        module.AddLog("Start backup SHOP.FDB");
        time.advance(1000);
        module.AddLog("Start pack SHOP.fbk");
    }
    EXPECT_EQ(readAll(LogFile), "\r\n12/16/26 10:05:07 Start backup SHOP.FDB\r\n12/16/26 10:05:08 Start pack SHOP.fbk");
}

TEST_F(ActivityLogTest, AnEntryAtMidnightCarriesTheDateAlone)
{
    vyn::VirtualTime time(at(0, 0, 0));
    module.AddLog("Not INI file!");
    time.advance(1000);
    module.AddLog("Not INI file!");
    EXPECT_EQ(readAll(LogFile), "\r\n12/16/26 Not INI file!\r\n12/16/26 00:00:01 Not INI file!");
}

TEST_F(ActivityLogTest, AnEmptyMessageWritesNothingAndCreatesNoFile)
{
    module.AddLog("");
    EXPECT_NE(::access(LogFile.c_str(), F_OK), 0);
}

TEST_F(ActivityLogTest, AnEmptiedLogStartsAgainWithALineBreak)
{
    module.AddLog("one");
    writeAll(LogFile, "");
    vyn::VirtualTime time(at(9, 0, 1));
    module.AddLog("two");
    EXPECT_EQ(readAll(LogFile), "\r\n12/16/26 09:00:01 two");
}

TEST_F(ActivityLogTest, AnUnwritableDirectoryOrFileRaisesTheCreateOrOpenError)
{
    ::chmod(dir.path().c_str(), 0755);
    const int createResult = runAsNobody([&] {
        try {
            module.AddLog("entry");
        } catch (const vyn::Error& error) {
            return std::string(error.what()) == "Cannot create file \"" + LogFile + "\". Permission denied" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(createResult, 0);

    module.AddLog("entry");
    ::chmod(LogFile.c_str(), 0644);
    const std::string before = readAll(LogFile);
    const int openResult = runAsNobody([&] {
        try {
            module.AddLog("entry");
        } catch (const vyn::Error& error) {
            return std::string(error.what()) == "Cannot open file \"" + LogFile + "\". Permission denied" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(openResult, 0);
    EXPECT_EQ(readAll(LogFile), before);
}

TEST_F(ActivityLogTest, TwoProcessesAppendingAtOnceKeepEveryEntryWhole)
{
    constexpr int EntriesPerWriter = 300;
    auto writeEntries = [&](const std::string& who) {
        for (int i = 0; i < EntriesPerWriter; ++i)
            module.AddLog(who + " entry " + std::to_string(i) + std::string(200, '.'));
    };
    ASSERT_TRUE(runInTwoProcesses(writeEntries));

    const std::string log = readAll(LogFile);
    for (const std::string who : {"child", "parent"})
        for (int i = 0; i < EntriesPerWriter; ++i)
            EXPECT_NE(log.find(" " + who + " entry " + std::to_string(i) + std::string(200, '.')), std::string::npos);
    size_t lines = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 2u * EntriesPerWriter);
}

}  // namespace
