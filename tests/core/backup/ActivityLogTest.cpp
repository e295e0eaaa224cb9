#include "core/backup/ActivityLog.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "tests/core/backup/TestBackupModule.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TwoProcesses.h"

#include <cstdio>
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

TEST_F(ActivityLogTest, ClearingRemovesWhatWasShownAndKeepsEntriesAppendedSince)
{
    module.AddLog("shown one");
    module.AddLog("shown two");
    const std::string shown = readAll(LogFile);
    ::chmod(LogFile.c_str(), 0640);
    {
        vyn::VirtualTime time(at(23, 0, 1));
        module.AddLog("appended after the read");
    }
    EXPECT_TRUE(ActivityLog(LogFile).removeShown(shown));
    EXPECT_EQ(readAll(LogFile), "\r\n12/16/26 23:00:01 appended after the read");
    struct stat info {};
    ::stat(LogFile.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Cleared by someone else meanwhile, or never shown: the log is left alone.
    const std::string now = readAll(LogFile);
    EXPECT_FALSE(ActivityLog(LogFile).removeShown(shown));
    EXPECT_FALSE(ActivityLog(LogFile).removeShown(""));
    EXPECT_EQ(readAll(LogFile), now);
    EXPECT_TRUE(ActivityLog(LogFile).removeShown(now));
    EXPECT_EQ(readAll(LogFile), "");
    std::remove(LogFile.c_str());
    EXPECT_FALSE(ActivityLog(LogFile).removeShown(now));
    EXPECT_NE(::access(LogFile.c_str(), F_OK), 0);
}

TEST_F(ActivityLogTest, EntriesAppendedWhileTheLogIsClearedAgainAndAgainAreNeverLost)
{
    constexpr int Entries = 300;
    const std::string removedPath = dir.file("removed.txt");
    ASSERT_TRUE(runInTwoProcesses([&](const std::string& who) {
        if (who == "child") {
            for (int i = 0; i < Entries; ++i)
                module.AddLog("entry " + std::to_string(i) + ";");
            return;
        }
        // The window's side: read what is there, clear exactly that, keep what it cleared.
        std::string removed;
        for (int round = 0; round < 2 * Entries; ++round) {
            const std::string shown = readAll(LogFile);
            if (ActivityLog(LogFile).removeShown(shown))
                removed += shown;
        }
        writeAll(removedPath, removed);
    }));
    const std::string everything = readAll(removedPath) + readAll(LogFile);
    for (int i = 0; i < Entries; ++i) {
        const std::string entry = " entry " + std::to_string(i) + ";";
        const size_t first = everything.find(entry);
        EXPECT_NE(first, std::string::npos) << entry;
        EXPECT_EQ(everything.find(entry, first + 1), std::string::npos) << entry;
    }
}

}  // namespace
