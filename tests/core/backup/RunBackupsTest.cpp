#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramPaths.h"
#include "tests/core/backup/TestBackupModule.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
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
    EXPECT_EQ(activityLogMessages(LogFile),
              (std::vector<std::string>{"Not INI file!", "Reason: " + IniFile + ": No such file or directory"}));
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
    writeSettings("[Sets]\r\nLastDate=01/02/26\r\n[SourceFiles]\r\n/db/a.fdb=u;1\r\n/db/b.fdb=u;2\r\n/db/c.fdb=u;3\r\n"
                  "/srv/d.fdb=u;4\r\n");
    module.failingDatabase = "/db/b.fdb";
    EXPECT_FALSE(module.RunBackups(25));
    ASSERT_EQ(module.backups.size(), 2u);
    EXPECT_EQ(module.backups[1].database, "/db/b.fdb");
    EXPECT_EQ(lastDate(), "01/02/26");
    EXPECT_FALSE(packerExists());
    // The databases the run leaves out are named.
    EXPECT_EQ(activityLogMessages(LogFile).back(), "Not tried after the failure: c.fdb, d.fdb");
}

// With ContinueAfterFailure every database is tried after a failure; the run still fails and
// leaves LastDate, and no database is named as not tried.
TEST_F(RunBackupsTest, ContinueAfterFailureTriesEveryDatabaseAndTheRunStillFails)
{
    writeSettings("[Sets]\r\nLastDate=01/02/26\r\nContinueAfterFailure=1\r\n[SourceFiles]\r\n/db/a.fdb=u;1\r\n"
                  "/db/b.fdb=u;2\r\n/db/c.fdb=u;3\r\n");
    module.failingDatabase = "/db/a.fdb";
    EXPECT_FALSE(module.RunBackups(25));
    ASSERT_EQ(module.backups.size(), 3u);
    EXPECT_EQ(module.backups[1].database, "/db/b.fdb");
    EXPECT_EQ(module.backups[2].database, "/db/c.fdb");
    EXPECT_EQ(lastDate(), "01/02/26");
    for (const std::string& message : activityLogMessages(LogFile))
        EXPECT_EQ(message.rfind("Not tried", 0), std::string::npos) << message;
}

TEST_F(RunBackupsTest, AnEmptySourceListPreparesTheStoreButRecordsNothing)
{
    writeSettings("[Sets]\r\nStartHour=23\r\n");
    EXPECT_FALSE(module.RunBackups(23));
    EXPECT_EQ(module.checkDirsTimes.size(), 1u);
    EXPECT_TRUE(module.backups.empty());
    EXPECT_EQ(lastDate(), "none");
    EXPECT_FALSE(packerExists());
    // A run that backs up nothing says why.
    EXPECT_EQ(activityLogMessages(LogFile),
              std::vector<std::string>{"No database to back up: [SourceFiles] in " + IniFile + " is empty or missing"});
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

TEST_F(RunBackupsTest, AnErrorThatEndsTheRunAlsoStandsInTheLog)
{
    std::string tampered = vyn::protectSecret("secret");
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string settings;
        bool readOnly;
        std::string message;
    } cases[] = {
        {"hour out of range", "[Sets]\r\nStartHour=70000\r\n", false, "Range check error"},
        {"password part that does not turn back", "[SourceFiles]\r\n/db/a.fdb=u;" + tampered + "\r\n", false,
         "The protected password cannot be turned back on this machine"},
        {"settings file not writable", "[SourceFiles]\r\n/db/a.fdb=u;1\r\n", true, "Unable to write to " + IniFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(LogFile.c_str());
        ::unlink(IniFile.c_str());
        writeSettings(c.settings);
        ::chmod(IniFile.c_str(), c.readOnly ? 0444 : 0644);
        EXPECT_THROW(module.RunBackups(25), vyn::Error);
        const std::string log = readAll(LogFile);
        EXPECT_NE(log.find(" " + c.message), std::string::npos) << log;
    }
}

// The lock of a run that another process holds: a second open of the lock file.
class HeldRunLock {
public:
    explicit HeldRunLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0640))
    {
        ::flock(fd_.get(), LOCK_EX);
    }
    void release() { fd_.reset(); }

private:
    vyn::FileDescriptor fd_;
};

TEST_F(RunBackupsTest, ARunThatFindsAnotherGoingSaysSoWaitsThenRuns)
{
    writeSettings("[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    HeldRunLock other(dir.file(RunLockFileName));
    int waits = 0;
    module.WhileRunWaits = [&](RunWait what) {
        EXPECT_EQ(what, RunWait::RunLock);
        // The other run ends after a few looks.
        if (++waits == 3)
            other.release();
        return true;
    };
    EXPECT_TRUE(module.RunBackups(25));
    EXPECT_GE(waits, 3);
    const std::string log = readAll(LogFile);
    EXPECT_NE(log.find(" Waiting for another backup run to end"), std::string::npos) << log;
    EXPECT_EQ(module.backups.size(), 1u);
}

// Another account puts a new lock file at the name while this run waits for the old one: once
// the old one is free the run takes the lock on the file at the name, so the next run waits for
// it, instead of holding a file that no other run opens.
TEST_F(RunBackupsTest, TheRunHoldsTheLockFileThatStandsAtItsName)
{
    writeSettings("[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    const std::string lock = dir.file(RunLockFileName);
    HeldRunLock other(lock);
    bool replaced = false;
    module.WhileRunWaits = [&](RunWait) {
        if (!replaced) {
            ::rename(lock.c_str(), (lock + ".old").c_str());
            writeAll(lock, "");
            other.release();
            replaced = true;
        }
        return true;
    };
    bool heldDuringTheRun = false;
    module.duringRun = [&] {
        const vyn::FileDescriptor probe(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        heldDuringTheRun = ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    };
    EXPECT_TRUE(module.RunBackups(25));
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(heldDuringTheRun);
}

TEST_F(RunBackupsTest, AWaitThatIsGivenUpEndsTheRunBeforeAnyWork)
{
    writeSettings("[Sets]\r\nLastDate=01/02/26\r\n[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    HeldRunLock other(dir.file(RunLockFileName));
    module.WhileRunWaits = [](RunWait) { return false; };
    EXPECT_THROW(module.RunBackups(25), vyn::RunStopped);
    EXPECT_TRUE(module.checkDirsTimes.empty());
    EXPECT_EQ(lastDate(), "01/02/26");
    EXPECT_NE(readAll(LogFile).find(" Backup run stopped while waiting for another run"), std::string::npos);
}

TEST_F(RunBackupsTest, TheRunWorksInADirectoryOfItsOwnWhereTheServerMayWriteOnlyItsFolder)
{
    writeSettings("[SourceFiles]\r\n/db/a.fdb=u;1\r\n");
    struct stat during {};
    std::string runDirectory, runAccess, folderAccess;
    module.duringRun = [&] {
        runDirectory = vyn::extractFilePath(module.PackerFile);
        ::stat(runDirectory.c_str(), &during);
        runAccess = testfb::run("getfacl", {"-cp", runDirectory}).output;
        folderAccess = testfb::run("getfacl", {"-cp", runDirectory + "server"}).output;
    };
    EXPECT_TRUE(module.RunBackups(25));
    EXPECT_EQ(vyn::extractFilePath(runDirectory.substr(0, runDirectory.size() - 1)), dir.path() + "/");
    EXPECT_TRUE(S_ISDIR(during.st_mode));
    EXPECT_EQ(during.st_uid, ::geteuid());
    // Its group bits show the access list's mask: search, for the server's account alone.
    EXPECT_EQ(during.st_mode & 0777, 0710u);
    // The server's account may only pass through the run's directory, and write its folder,
    // where what it writes is the run's to read.
    EXPECT_EQ(runAccess, "user::rwx\nuser:firebird:--x\ngroup::---\nmask::--x\nother::---\n\n");
    EXPECT_EQ(folderAccess, "user::rwx\nuser:firebird:rwx\ngroup::---\nmask::rwx\nother::---\ndefault:user::rwx\n"
                            "default:user:root:rw-\ndefault:group::---\ndefault:mask::rw-\ndefault:other::---\n\n");
    // It goes with the run, packer and all.
    EXPECT_NE(::access(runDirectory.c_str(), F_OK), 0);
}

TEST_F(RunBackupsTest, OnlyTheDirectoriesOfEndedRunsOfThisUserAreRemoved)
{
    writeSettings("[Sets]\r\nStartHour=23\r\n");
    const std::string crashed = plantCrashedRun();
    // A run going on in another process holds its directory's lock.
    const std::string going = dir.file("vyn-run-going1");
    ::mkdir(going.c_str(), 0700);
    const vyn::FileDescriptor goingLock(::open(going.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(goingLock.get(), LOCK_EX), 0);
    // Another user's directory under the same kind of name.
    const std::string foreign = dir.file("vyn-run-other1");
    ::mkdir(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    EXPECT_FALSE(module.RunBackups(4));
    EXPECT_NE(::access(crashed.c_str(), F_OK), 0);
    EXPECT_EQ(::access(going.c_str(), F_OK), 0);
    EXPECT_EQ(::access(foreign.c_str(), F_OK), 0);
}

}  // namespace
