#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "tests/core/backup/TestBackupModule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vyn;

namespace {

using Call = TestBackupModule::BackupCall;

class RunBackupsTest : public testing::Test {
protected:
    void SetUp() override { ::setenv("VYN_MACHINE_KEY_FILE", dir.file("machine.key").c_str(), 1); }

    void writeSettings(const std::string& content) { writeAll(IniFile, content); }
    std::string lastDate() const { return vyn::PrivateProfile(IniFile).readString("Sets", "LastDate", "none"); }
    bool packerExists() const { return ::access(module.PackerFile.c_str(), F_OK) == 0; }
    // What a killed run leaves: its directory with the written-out packer in it.
    std::string plantCrashedRun() const
    {
        const std::string run = dir.file("vyn-run-crashd");
        ::mkdir(run.c_str(), 0700);
        writeAll(run + "/~r.tmp", "left by a crashed run");
        return run;
    }

    ScratchDir dir;
    TestBackupModule module{dir};
};

TEST_F(RunBackupsTest, MissingSettingsFileLogsAndDoesNothingElse)
{
    EXPECT_FALSE(module.RunBackups(25));
    EXPECT_TRUE(module.checkDirsTimes.empty());
    EXPECT_NE(readAll(LogFile).find(" Not INI file!"), std::string::npos);
}

TEST_F(RunBackupsTest, RunsAtTheStartHourOrWhenForced)
{
    writeSettings("[Sets]\r\nStartHour=07\r\n[SourceFiles]\r\n/db/a.fdb=sysdba;pw\r\n");
    struct Case {
        std::uint16_t hour;
        bool runs;
    } cases[] = {{6, false}, {7, true}, {8, false}, {23, false}, {24, true}, {25, true}, {65535, true}};
    for (const Case& c : cases) {
        module.checkDirsTimes.clear();
        EXPECT_EQ(module.RunBackups(c.hour), c.runs) << c.hour;
        EXPECT_EQ(module.checkDirsTimes.size(), c.runs ? 1u : 0u) << c.hour;
    }
}

TEST_F(RunBackupsTest, StartHourOf24RunsOnlyWhenForcedAndAbsentStartHourMeans23)
{
    writeSettings("[Sets]\r\nStartHour=24\r\n[SourceFiles]\r\n/db/a.fdb=sysdba;pw\r\n");
    for (std::uint16_t hour = 0; hour < 24; ++hour)
        EXPECT_FALSE(module.RunBackups(hour));
    EXPECT_TRUE(module.checkDirsTimes.empty());

    writeSettings("[Sets]\r\nStartHour=abc\r\n[SourceFiles]\r\n/db/a.fdb=sysdba;pw\r\n");
    EXPECT_TRUE(module.RunBackups(23));
}

TEST_F(RunBackupsTest, ReadsTheSettingsIntoTheFieldsWithTheirDefaults)
{
    writeSettings("[Sets]\r\nDestDir=/srv/back\r\nMirrorDestDir=/mnt/mirror\r\nFB_BackPath=D:\\back\r\n"
                  "Net_BackDir=/mnt/share\r\nPackBest=1\r\nPackTest=true\r\nServerName=\r\n");
    module.RunBackups(25);
    EXPECT_EQ(module.DestDir, "/srv/back");
    EXPECT_EQ(module.MirrorDir, "/mnt/mirror");
    EXPECT_EQ(module.FBBackPath, "D:\\back");
    EXPECT_EQ(module.NetBackDir, "/mnt/share");
    EXPECT_TRUE(module.PackBest);
    EXPECT_FALSE(module.PackTest);
    EXPECT_EQ(module.ServerName, "");

    writeSettings("[Sets]\r\n");
    module.RunBackups(25);
    EXPECT_EQ(module.ServerName, "127.0.0.1");
    EXPECT_EQ(module.DestDir, "");
    EXPECT_FALSE(module.PackBest);
}

TEST_F(RunBackupsTest, EveryEntrySucceedingRecordsTodayWithPasswordsTurnedBack)
{
    const std::string sealed = vyn::protectSecret("se;cret");
    writeSettings("[Sets]\r\nStartHour=3\r\n[SourceFiles]\r\n/db/a.fdb=sysdba;" + sealed +
                  "\r\n/db/b.fdb=alice;plain;with;semicolons\r\n/db/c.fdb=bob;p=q\r\n/db/d.fdb=carol\r\n");
    EXPECT_TRUE(module.RunBackups(3));
    const std::vector<Call> expected = {{"/db/a.fdb", "sysdba", "se;cret"},
                                        {"/db/b.fdb", "alice", "plain;with;semicolons"},
                                        {"/db/c.fdb", "bob", "p=q"},
                                        {"/db/d.fdb", "carol", ""}};
    EXPECT_EQ(module.backups, expected);
    EXPECT_EQ(lastDate(), vyn::shortDateText(QDate::currentDate()));
    EXPECT_FALSE(packerExists());
}

TEST_F(RunBackupsTest, TheFirstFailureEndsTheRunAndLeavesLastDate)
{
    writeSettings(
        "[Sets]\r\nLastDate=01/02/26\r\n[SourceFiles]\r\n/db/a.fdb=u;1\r\n/db/b.fdb=u;2\r\n/db/c.fdb=u;3\r\n");
    module.failingDatabase = "/db/b.fdb";
    EXPECT_FALSE(module.RunBackups(25));
    ASSERT_EQ(module.backups.size(), 2u);
    EXPECT_EQ(module.backups[1].database, "/db/b.fdb");
    EXPECT_EQ(lastDate(), "01/02/26");
    EXPECT_FALSE(packerExists());
}

TEST_F(RunBackupsTest, AnEmptySourceListPreparesTheStoreButRecordsNothing)
{
    writeSettings("[Sets]\r\nStartHour=23\r\n");
    EXPECT_FALSE(module.RunBackups(23));
    EXPECT_EQ(module.checkDirsTimes.size(), 1u);
    EXPECT_TRUE(module.backups.empty());
    EXPECT_EQ(lastDate(), "none");
    EXPECT_FALSE(packerExists());
    EXPECT_EQ(readAll(LogFile), "");
}

TEST_F(RunBackupsTest, FailedStorePreparationBacksUpNothing)
{
    writeSettings("[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    module.checkDirsResult = false;
    EXPECT_FALSE(module.RunBackups(25));
    EXPECT_TRUE(module.backups.empty());
    EXPECT_EQ(lastDate(), "none");
}

TEST_F(RunBackupsTest, ALeftOverPackerIsDeletedAtAnyHour)
{
    writeSettings("[Sets]\r\nStartHour=23\r\n");
    const std::string crashed = plantCrashedRun();
    EXPECT_FALSE(module.RunBackups(4));
    EXPECT_NE(::access(crashed.c_str(), F_OK), 0);
}

TEST_F(RunBackupsTest, AnUnwritableSettingsFileAtTheLastDateWriteRaisesAfterCleanUp)
{
    writeSettings("[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    ::chmod(IniFile.c_str(), 0444);
    try {
        module.RunBackups(25);
        FAIL() << "the run returned a result";
    } catch (const vyn::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + IniFile);
    }
    EXPECT_EQ(module.backups.size(), 1u);
    EXPECT_FALSE(packerExists());
}

TEST_F(RunBackupsTest, AnHourOutOfRangeRaisesBeforeAnyWorkAfterCleanUp)
{
    for (const char* hour : {"-1", "65536"}) {
        writeSettings(std::string("[Sets]\r\nStartHour=") + hour + "\r\n[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
        const std::string crashed = plantCrashedRun();
        try {
            module.RunBackups(25);
            ADD_FAILURE() << hour << " was accepted";
        } catch (const vyn::Error& error) {
            EXPECT_STREQ(error.what(), "Range check error");
        }
        EXPECT_TRUE(module.checkDirsTimes.empty());
        EXPECT_NE(::access(crashed.c_str(), F_OK), 0);
    }
}

TEST_F(RunBackupsTest, ATamperedPasswordPartEndsTheRunWithAClearError)
{
    std::string sealed = vyn::protectSecret("secret");
    sealed[sealed.size() - 2] = sealed[sealed.size() - 2] == 'A' ? 'B' : 'A';
    writeSettings("[SourceFiles]\r\n/db/a.fdb=sysdba;" + sealed + "\r\n");
    EXPECT_THROW(module.RunBackups(25), vyn::Error);
    EXPECT_TRUE(module.backups.empty());
    EXPECT_EQ(lastDate(), "none");
}

}  // namespace
