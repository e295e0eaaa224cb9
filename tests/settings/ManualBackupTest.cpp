// The manual backup with the real Firebird server: the save before it, "Ok" or "Wrong!", the
// reload after it, and the run lock shared with the scheduled runs.
#include "platform/Administrators.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "tests/settings/WindowTest.h"
#include "tests/support/FirebirdServer.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Databases on the local server, made once for all tests of a process: a small one, and, for
// the tests that need it, one that takes a run long enough to be watched.
struct Databases {
    testfb::SharedDirectory directory;
    std::string small = directory.path("ONE.FDB");
    std::string large;

    const std::string& largeOne()
    {
        if (large.empty()) {
            large = directory.path("BIG.FDB");
            testfb::makeDatabase(large, 24, 22);
        }
        return large;
    }
};
Databases* databases = nullptr;

// Runs the check every 20 ms while the window is busy; the checks see the window only when
// the running backup lets its events through.
class WhileBusy {
public:
    explicit WhileBusy(std::function<void()> check)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(check));
        timer_.start(20);
    }

private:
    QTimer timer_;
};

class ManualBackupTest : public testing::Test, public WindowFiles {
protected:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        databases = new Databases;
        testfb::makeDatabase(databases->small, 2, 21);
    }
    static void TearDownTestSuite()
    {
        delete databases;
        databases = nullptr;
    }

    void SetUp() override
    {
        create();
        // The services' account reaches the window's files too: a run of the host is its.
        ::chown(dir.c_str(), 0, *vyn::administratorsGroupId());
        ::chmod(dir.c_str(), 02770);
        fs::create_directory(temp);
        // The server writes the backup file into the run's temporary directory as its own user.
        ::chmod(temp.c_str(), 0777);
        backup->TempDir = temp + "/";
        backup->PackerFile = backup->TempDir + "~r.tmp";
    }

    void writeSettings(const std::string& sources, const std::string& lastDate = "01/01/20")
    {
        writeAll(ini, "[Sets]\r\nDestDir=" + store + "\r\nServerName=127.0.0.1\r\nPackTest=1\r\nLastDate=" + lastDate +
                          "\r\n[SourceFiles]\r\n" + sources);
        // As an installed copy has it: the administrators write it, the services' account too.
        ::chmod(ini.c_str(), 0660);
    }
    static std::string entry(const std::string& database, const std::string& password = testfb::sysdbaPassword())
    {
        return database + "=SYSDBA;" + password + "\r\n";
    }
    std::string memo() { return text(form->MLog->toPlainText()); }
    std::string dayArchive(const std::string& base)
    {
        return store + "/Days/" + std::to_string(QDate::currentDate().dayOfWeek()) + base + ".rar";
    }
    static bool whole(const std::string& archive) { return testfb::run("bsdtar", {"-tf", archive}).exitCode == 0; }

    // Holds the run lock beside the settings file, as a run does.
    vyn::FileDescriptor holdRunLock()
    {
        vyn::FileDescriptor lock(::open((dir + "/Vyn.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        EXPECT_TRUE(lock && ::flock(lock.get(), LOCK_EX) == 0);
        return lock;
    }

    // The window as a window started by root has it: its manual backup run by the host beside
    // it, with the run's temporary directory.
    void runThroughTheHost()
    {
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(dir + "/VynServices")));
        ::setenv("TMPDIR", temp.c_str(), 1);
        form->useModules({ini, log, *backup, *guard, true});
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    testfb::SharedDirectory shared;
    std::string temp = shared.path("tmp");
    std::string store = dir + "/store";
};

TEST_F(ManualBackupTest, AFullSuccessSaysOkAndShowsTheNewLastDateAndTheRunsLog)
{
    writeSettings(entry(databases->small));
    show();
    EXPECT_EQ(text(form->EdLastDate->text()), "01/01/20");
    form->ButBackUp->click();

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, "Ok");
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::NoIcon);
    // The cursor comes back only after the result box.
    EXPECT_TRUE(boxes.seen()[0].busyCursor);
    EXPECT_EQ(text(form->EdLastDate->text()), vyn::shortDateText(vyn::now().date()));
    EXPECT_NE(memo().find("Back and Pack ONE success!"), std::string::npos) << memo();
    EXPECT_TRUE(whole(dayArchive("ONE")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->ButBackUp->isEnabled());
    EXPECT_TRUE(form->EdSrvName->isEnabled());
    // The password typed in plain went to the run protected.
    EXPECT_EQ(readAll(ini).find(testfb::sysdbaPassword()), std::string::npos);
}

TEST_F(ManualBackupTest, AnEmptySourceListOrAWrongPasswordSaysWrongAndTheLogTellsWhy)
{
    struct Case {
        const char* name;
        std::string sources;
        const char* logged;  // a line of the run, or nothing
    };
    for (const Case& test : std::vector<Case>{{"empty source list", "", nullptr},
                                              {"wrong password", entry(databases->small, "wrong"), "ONE.FDB error!"}}) {
        SCOPED_TRACE(test.name);
        writeSettings(test.sources);
        show();
        boxes.clear();
        form->ButBackUp->click();
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Wrong!"});
        EXPECT_EQ(text(form->EdLastDate->text()), "01/01/20");
        if (test.logged) {
            EXPECT_NE(memo().find(test.logged), std::string::npos) << memo();
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        form->hide();
    }
}

TEST_F(ManualBackupTest, ASaveThatFailsKeepsTheBackupFromStarting)
{
    writeSettings(entry(databases->small));
    show();
    ::chmod(ini.c_str(), 0444);
    form->EdDestDir->setText(QString::fromStdString(store + "-changed"));
    form->ButBackUp->click();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Unable to write to " + ini + "\nReason: Permission denied"});
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(store));
}

// The tests below need the run lock of the backup module, which the window waits for through
// the module's wait hook.

TEST_F(ManualBackupTest, WhileAnotherRunHoldsTheLockTheWindowSaysSoStaysPaintedAndThenRuns)
{
    writeSettings(entry(databases->small));
    show();
    vyn::FileDescriptor lock = holdRunLock();
    bool sawWaiting = false;
    bool inputsDisabled = false;
    WhileBusy check([&] {
        if (!form->LabRunWait->isVisible())
            return;
        sawWaiting = true;
        inputsDisabled = !form->ButBackUp->isEnabled() && !form->ButClearLog->isEnabled() &&
                         !form->EdSrvName->isEnabled() && !form->MFiles->isEnabled() &&
                         form->ButCancelWait->isVisible() && form->ButCancelWait->isEnabled() &&
                         QApplication::overrideCursor() != nullptr;
        lock.reset();
    });
    form->ButBackUp->click();
    EXPECT_TRUE(sawWaiting);
    EXPECT_TRUE(inputsDisabled);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Ok"});
    EXPECT_FALSE(form->LabRunWait->isVisible());
    EXPECT_FALSE(form->ButCancelWait->isVisible());
}

TEST_F(ManualBackupTest, CancellingTheWaitForTheLockEndsTheRunWithoutABackup)
{
    writeSettings(entry(databases->small));
    show();
    vyn::FileDescriptor lock = holdRunLock();
    bool cancelled = false;
    WhileBusy check([&] {
        if (form->ButCancelWait->isVisible() && !cancelled) {
            form->ButCancelWait->click();
            cancelled = true;
        }
    });
    form->ButBackUp->click();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(boxes.seen().empty()) << boxes.texts().front();
    EXPECT_FALSE(fs::exists(dayArchive("ONE")));
    EXPECT_EQ(text(form->EdLastDate->text()), "01/01/20");
    EXPECT_TRUE(form->ButBackUp->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ManualBackupTest, TheLogViewFollowsTheRunAsItGoes)
{
    writeSettings(entry(databases->largeOne()));
    show();
    bool sawStartWhileRunning = false;
    WhileBusy check([&] {
        if (!form->ButBackUp->isEnabled() && memo().find("Start backup BIG.FDB") != std::string::npos)
            sawStartWhileRunning = true;
    });
    form->ButBackUp->click();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Ok"});
    EXPECT_TRUE(sawStartWhileRunning);
}

TEST_F(ManualBackupTest, AScheduledRunHoldingTheLockIsWaitedForAndBothRunsLeaveWholeArchives)
{
    writeSettings(entry(databases->largeOne()));
    show();
    // A scheduled run of the service host beside the window, on the same settings and store.
    ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(dir + "/VynServices")));
    QProcess scheduled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", QString::fromStdString(temp));
    scheduled.setProcessEnvironment(environment);
    scheduled.start(QString::fromStdString(dir + "/VynServices"), {"/BACKUP"});
    ASSERT_TRUE(scheduled.waitForStarted());
    // Once the host's run has the lock, the window's run must wait for it.
    const vyn::FileDescriptor probe(::open((dir + "/Vyn.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    bool hostHoldsTheLock = false;
    for (int i = 0; i < 500 && !hostHoldsTheLock; ++i) {
        hostHoldsTheLock = ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0;
        if (!hostHoldsTheLock) {
            ::flock(probe.get(), LOCK_UN);
            QThread::msleep(10);
        }
    }
    EXPECT_TRUE(hostHoldsTheLock);

    bool sawWaiting = false;
    WhileBusy check([&] { sawWaiting = sawWaiting || form->LabRunWait->isVisible(); });
    form->ButBackUp->click();
    // The window kept its events going while it waited, so the host's end may be known already.
    ASSERT_TRUE(scheduled.state() == QProcess::NotRunning || scheduled.waitForFinished(120000));
    EXPECT_EQ(scheduled.readAllStandardOutput().toStdString(), "Ok\n");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Ok"});
    EXPECT_TRUE(sawWaiting);
    EXPECT_TRUE(whole(dayArchive("BIG")));
    // One run after the other: the log holds the two runs' lines one run at a time.
    const std::string logged = readAll(log);
    const size_t firstSuccess = logged.find("Back and Pack BIG success!");
    ASSERT_NE(firstSuccess, std::string::npos);
    EXPECT_LT(firstSuccess, logged.rfind("Start backup BIG.FDB"));
}

// A window started as root: its manual backup is run by the host as the services' account, on
// the window's files, followed and told as the window's own run.
TEST_F(ManualBackupTest, AWindowOfRootHasItsBackupRunByTheHostAsTheServicesAccount)
{
    runThroughTheHost();
    writeSettings(entry(databases->small));
    show();
    bool sawStartWhileRunning = false;
    WhileBusy check([&] {
        if (!form->ButBackUp->isEnabled() && memo().find("Start backup ONE.FDB") != std::string::npos)
            sawStartWhileRunning = true;
    });
    form->ButBackUp->click();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Ok"});
    EXPECT_TRUE(sawStartWhileRunning);
    EXPECT_EQ(text(form->EdLastDate->text()), vyn::shortDateText(vyn::now().date()));
    struct stat archive {};
    ASSERT_EQ(::stat(dayArchive("ONE").c_str(), &archive), 0);
    EXPECT_EQ(archive.st_uid, servicesAccount().uid);
    EXPECT_TRUE(form->ButBackUp->isEnabled());
}

TEST_F(ManualBackupTest, AWindowOfRootCancelsTheHostsWaitForAnotherRun)
{
    runThroughTheHost();
    writeSettings(entry(databases->small));
    show();
    vyn::FileDescriptor lock = holdRunLock();
    bool cancelled = false;
    WhileBusy check([&] {
        if (form->ButCancelWait->isVisible() && !cancelled) {
            form->ButCancelWait->click();
            cancelled = true;
        }
    });
    form->ButBackUp->click();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(boxes.seen().empty()) << boxes.texts().front();
    EXPECT_FALSE(fs::exists(dayArchive("ONE")));
    EXPECT_EQ(text(form->EdLastDate->text()), "01/01/20");
    EXPECT_NE(memo().find("Backup run stopped while waiting for another run"), std::string::npos) << memo();
}

}  // namespace
