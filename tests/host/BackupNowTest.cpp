// "VynServices /BACKUP" against the real Firebird server, as an operator and as a hostile second
// user see it: stop signals, a killed host, another user's files in the shared temporary
// directory, and two runs at once.
#include "core/backup/VynSrv.h"
#include "platform/Administrators.h"
#include "platform/PrivateProfile.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/Processes.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StallingProxy.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One database on the local server, made once for all tests.
struct Database {
    testfb::SharedDirectory directory;
    std::string path = directory.path("ONE.FDB");
};
Database* database = nullptr;

class BackupNowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        database = new Database;
        // Large enough that the best method packs it for a while: tests catch the packer at work.
        testfb::makeDatabase(database->path, 16, 21);
    }
    static void TearDownTestSuite()
    {
        delete database;
        database = nullptr;
    }

    void SetUp() override
    {
        // A run is the services' account's, also when root starts it: the settings, the log
        // and the store beside the host are the administrators', as an installed copy's are.
        ::chown(app.path().c_str(), 0, *vyn::administratorsGroupId());
        ::chmod(app.path().c_str(), 02770);
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(host)));
        // The shared temporary directory of the runs, as /tmp is.
        fs::create_directory(temp);
        ::chmod(temp.c_str(), 01777);
        writeAll(victim, "precious");
        ::chmod(victim.c_str(), 0666);
        writeSettings();
    }

    // The best method packs slowly enough for the test to catch the packer at work.
    void writeSettings(const std::string& serverName = testfb::Host, const std::string& extraSets = "")
    {
        writeAll(app.file("Vyn.ini"), "[Sets]\r\nDestDir=" + store + "\r\nServerName=" + serverName +
                                          "\r\nPackTest=1\r\nPackBest=1\r\n" + extraSets + "[SourceFiles]\r\n" +
                                          database->path + "=SYSDBA;" + testfb::sysdbaPassword() + "\r\n");
        // As the window saves it: the administrators write it (LastDate).
        ::chmod(app.file("Vyn.ini").c_str(), 0660);
    }

    // "/BACKUP", and after it the arguments given.
    std::unique_ptr<QProcess> startBackup(const QStringList& arguments = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", QString::fromStdString(temp));
        process->setProcessEnvironment(environment);
        process->start(QString::fromStdString(host), QStringList{"/BACKUP"} + arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static int finish(QProcess& process, int timeoutMs = 120000)
    {
        if (!process.waitForFinished(timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::vector<std::string> log() const { return activityLogMessages(app.file("Log.txt")); }
    bool logHas(const std::string& message) const
    {
        const std::vector<std::string> messages = log();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    // The packer a run started: the written-out "~r.tmp" in a run directory below temp.
    std::vector<int> packers() const
    {
        return processesWhoseExecutable(
            [&](const std::string& path) { return path.starts_with(temp + "/vyn-run-") && path.ends_with("/~r.tmp"); });
    }

    std::vector<std::string> runDirectories() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("vyn-run-"))
                found.push_back(entry.path().string());
        return found;
    }

    static std::vector<std::string> filesIn(const std::string& directory)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dayArchive() const
    {
        for (const auto& entry : fs::directory_iterator(store + "/Days"))
            if (entry.path().extension() == ".rar")
                return entry.path().string();
        return {};
    }

    static bool testsWithPiar(const std::string& archive)
    {
        return testfb::run(VYN_PIAR_EXE, {"t", archive}).exitCode == 0;
    }

    // A first good run, so that every test has an archive that a later run must not harm.
    std::string goodRun()
    {
        auto process = startBackup();
        EXPECT_EQ(finish(*process), 0) << process->readAllStandardError().toStdString();
        return dayArchive();
    }

    // Waits until the run logs the message; with packing, stops the packer where it stands.
    int stopPackerWhenPacking() const
    {
        EXPECT_TRUE(waitUntil([&] { return !packers().empty(); }, 60000));
        const std::vector<int> running = packers();
        if (running.empty())
            return 0;
        ::kill(running.front(), SIGSTOP);
        return running.front();
    }

    ScratchDir app;
    testfb::SharedDirectory shared;
    std::string host = app.file("VynServices");
    std::string store = app.file("store");
    std::string temp = shared.path("tmp");
    std::string victim = shared.path("victim");
};

TEST_F(BackupNowTest, StopSignalsEndTheRunCleanlyWithTheSlotsAsTheyWere)
{
    const std::string archive = goodRun();
    ASSERT_FALSE(archive.empty());
    const std::string before = readAll(archive);
    struct Case {
        const char* name;
        int signal;
        bool duringPacking;
        std::string lastLine;
    } cases[] = {
        {"SIGTERM while the server backs up", SIGTERM, false, "Backup run stopped during the backup of ONE.FDB"},
        {"SIGINT while the packer packs", SIGINT, true, "Backup run stopped while packing ONE.fbk"},
        {"SIGTERM while the packer packs", SIGTERM, true, "Backup run stopped while packing ONE.fbk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's answers stop behind the proxy; the packer is held where it stands.
        StallingProxy proxy(3050, c.duringPacking ? 0 : 4096);
        writeSettings(std::string(testfb::Host) + "/" + std::to_string(proxy.port()));
        auto process = startBackup();
        if (c.duringPacking)
            stopPackerWhenPacking();
        else
            ASSERT_TRUE(waitUntil([&] { return proxy.stalled(); }, 60000));
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(process->processId()), c.signal);
        EXPECT_EQ(finish(*process, 30000), 128 + c.signal);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
        EXPECT_EQ(log().back(), c.lastLine);
        EXPECT_TRUE(packers().empty());
        EXPECT_TRUE(runDirectories().empty());
        EXPECT_EQ(readAll(archive), before);
        EXPECT_EQ(filesIn(store + "/Days"), std::vector<std::string>{fs::path(archive).filename().string()});
    }
}

TEST_F(BackupNowTest, AKilledHostTakesItsPackerWithItAndTheNextRunClearsUp)
{
    auto process = startBackup();
    const int packer = stopPackerWhenPacking();
    ASSERT_NE(packer, 0);
    ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
    finish(*process);
    EXPECT_TRUE(waitUntil([&] { return packers().empty(); }, 5000));
    // The killed run's directory stays until the next run.
    EXPECT_EQ(runDirectories().size(), 1u);
    auto next = startBackup();
    EXPECT_EQ(finish(*next), 0);
    EXPECT_TRUE(runDirectories().empty());
    EXPECT_TRUE(testsWithPiar(dayArchive()));
}

TEST_F(BackupNowTest, AnotherUserCannotReachTheBackupFileDuringOrAfterTheRun)
{
    auto process = startBackup();
    const int packer = stopPackerWhenPacking();
    ASSERT_NE(packer, 0);
    const std::vector<std::string> during = runDirectories();
    ASSERT_EQ(during.size(), 1u);
    const int reached = runAsNobody([&] {
        int reachable = 0;
        for (const std::string& path : {during.front(), during.front() + "/ONE.fbk", during.front() + "/~r.tmp"})
            reachable += ::access(path.c_str(), R_OK) == 0 || ::access(path.c_str(), X_OK) == 0;
        return reachable;
    });
    EXPECT_EQ(reached, 0);
    ::kill(packer, SIGCONT);
    EXPECT_EQ(finish(*process), 0);
    // Afterwards nothing of the run is left, and the archive is its owner's and the
    // administrators' alone.
    EXPECT_TRUE(runDirectories().empty());
    struct stat info {};
    ASSERT_EQ(::stat(dayArchive().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0040u);
    EXPECT_EQ(info.st_gid, vyn::administratorsGroupId());
}

TEST_F(BackupNowTest, FilesPlantedInTheSharedDirectoryChangeNothing)
{
    const std::string archive = goodRun();
    struct Case {
        const char* name;
        // True when the plant took root.
        std::function<bool(const std::string& temp, const std::string& victim)> plant;
    } cases[] = {
        {"link at the backup file's name",
         [](auto& t, auto& v) { return ::symlink(v.c_str(), (t + "/ONE.fbk").c_str()) == 0; }},
        {"directory at the backup file's name",
         [](auto& t, auto&) { return ::mkdir((t + "/ONE.fbk").c_str(), 0700) == 0; }},
        {"link at the packer's name",
         [](auto& t, auto& v) { return ::symlink(v.c_str(), (t + "/~r.tmp").c_str()) == 0; }},
        {"directory at the packer's name", [](auto& t, auto&) { return ::mkdir((t + "/~r.tmp").c_str(), 0700) == 0; }},
        {"another user's packer",
         [](auto& t, auto& v) {
             writeAll(t + "/~r.tmp", "#!/bin/sh\ntouch " + v + "-ran\n");
             return ::chmod((t + "/~r.tmp").c_str(), 0777) == 0;
         }},
        {"directories under a run directory's name",
         [](auto& t, auto&) { return ::mkdir((t + "/vyn-run-x").c_str(), 0777) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runAsNobody([&] { return c.plant(temp, victim) ? 0 : 1; }), 0);
        vyn::PrivateProfile(app.file("Vyn.ini")).writeString("Sets", "LastDate", "01/02/03");
        auto process = startBackup();
        EXPECT_EQ(finish(*process), 0) << process->readAllStandardError().toStdString();
        EXPECT_EQ(readAll(victim), "precious");
        EXPECT_FALSE(fs::exists(victim + "-ran"));
        EXPECT_NE(vyn::PrivateProfile(app.file("Vyn.ini")).readString("Sets", "LastDate", ""), "01/02/03");
        EXPECT_TRUE(testsWithPiar(archive));
        for (const auto& entry : fs::directory_iterator(temp))
            fs::remove_all(entry.path());
    }
}

TEST_F(BackupNowTest, ALinkRaceInTheSharedDirectoryNeverReachesARun)
{
    // Another user plants links at every name of the run it can see, again and again.
    const std::string stop = shared.path("stop-racing");
    const std::string landed = shared.path("landed");
    const pid_t racer = ::fork();
    if (racer == 0)
        ::_exit(runAsNobody([&] {
            int inside = 0;
            while (::access(stop.c_str(), F_OK) != 0) {
                // The shared directory's own name is taken once and stays so; that changes nothing.
                [[maybe_unused]] const int planted = ::symlink(victim.c_str(), (temp + "/ONE.fbk").c_str());
                std::error_code ignored;
                for (const auto& entry : fs::directory_iterator(temp, ignored))
                    if (entry.path().filename().string().starts_with("vyn-run-"))
                        inside += ::symlink(victim.c_str(), (entry.path().string() + "/ONE.fbk").c_str()) == 0;
            }
            writeAll(landed, std::to_string(inside));
            return 0;
        }));
    for (int run = 0; run < 3; ++run) {
        auto process = startBackup();
        EXPECT_EQ(finish(*process), 0) << process->readAllStandardError().toStdString();
    }
    writeAll(stop, "");
    ::waitpid(racer, nullptr, 0);
    EXPECT_EQ(readAll(landed), "0");
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_TRUE(testsWithPiar(dayArchive()));
}

// "/BACKUP NAME" backs up that database alone, named by its file name or its archives' name,
// and leaves the other's archive and LastDate; a name no entry has fails with the reason.
TEST_F(BackupNowTest, OneDatabaseByItsNameAloneLeavingTheOthersAndLastDate)
{
    testfb::SharedDirectory second;
    const std::string two = second.path("TWO.FDB");
    testfb::makeDatabase(two, 1, 22);
    const std::string password = "=SYSDBA;" + testfb::sysdbaPassword() + "\r\n";
    writeAll(app.file("Vyn.ini"), "[Sets]\r\nDestDir=" + store + "\r\nServerName=" + testfb::Host +
                                      "\r\nLastDate=01/01/20\r\n[SourceFiles]\r\n" + database->path + password + two +
                                      password);
    ::chmod(app.file("Vyn.ini").c_str(), 0660);
    const auto lastDate = [&] { return vyn::PrivateProfile(app.file("Vyn.ini")).readString("Sets", "LastDate", ""); };

    auto byArchiveName = startBackup({"TWO"});
    EXPECT_EQ(finish(*byArchiveName), 0) << byArchiveName->readAllStandardError().toStdString();
    EXPECT_EQ(byArchiveName->readAllStandardOutput().toStdString(), "Ok\n");
    ASSERT_EQ(filesIn(store + "/Days").size(), 1u);
    EXPECT_TRUE(filesIn(store + "/Days").front().ends_with("TWO.rar"));
    EXPECT_FALSE(logHas("Start backup ONE.FDB"));
    EXPECT_EQ(lastDate(), "01/01/20");

    auto byFileName = startBackup({"ONE.FDB"});
    EXPECT_EQ(finish(*byFileName), 0) << byFileName->readAllStandardError().toStdString();
    EXPECT_EQ(filesIn(store + "/Days").size(), 2u);
    EXPECT_EQ(lastDate(), "01/01/20");

    auto unknown = startBackup({"THREE"});
    EXPECT_EQ(finish(*unknown), 1);
    EXPECT_EQ(unknown->readAllStandardOutput().toStdString(), "Wrong!\n");
    EXPECT_TRUE(logHas("No database THREE in [SourceFiles] of " + app.file("Vyn.ini")));
}

TEST_F(BackupNowTest, TwoRunsAtOnceTakeTurnsAndBothTellTheTruth)
{
    auto first = startBackup();
    const int held = stopPackerWhenPacking();
    ASSERT_NE(held, 0);
    auto second = startBackup();
    EXPECT_TRUE(waitUntil([&] { return logHas("Waiting for another backup run to end"); }, 30000));
    ::kill(held, SIGCONT);
    EXPECT_EQ(finish(*first), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(finish(*second), 0) << second->readAllStandardError().toStdString();
    const std::vector<std::string> messages = log();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Waiting for another backup run to end"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Back and Pack ONE success!"), 2);
    EXPECT_TRUE(testsWithPiar(dayArchive()));
}

// The settings window's manual backup runs in its own process; here the test's process plays
// that part beside a "/BACKUP" run, each one starting first. The packer of the run that goes
// first is held back long enough for the other to arrive.
class SlowPackerModule : public vyn::TVynServ {
public:
    bool ExtractPacker() override
    {
        writeAll(PackerFile, std::string("#!/bin/sh\nsleep 1\nexec ") + VYN_PIAR_EXE + " \"$@\"\n");
        ::chmod(PackerFile.c_str(), 0700);
        return true;
    }
};

TEST_F(BackupNowTest, AManualRunAndABackupSwitchRunWaitForEachOther)
{
    SlowPackerModule manual;
    vyn::IniFile = app.file("Vyn.ini");
    vyn::LogFile = app.file("Log.txt");
    manual.TempDir = temp + "/";

    // The switch run first: the manual run finds it going and waits.
    auto switchRun = startBackup();
    const int held = stopPackerWhenPacking();
    ASSERT_NE(held, 0);
    std::vector<vyn::RunWait> waits;
    manual.WhileRunWaits = [&](vyn::RunWait what) {
        waits.push_back(what);
        if (waits.size() == 1)
            ::kill(held, SIGCONT);
        return true;
    };
    EXPECT_TRUE(manual.RunBackups(25));
    EXPECT_EQ(finish(*switchRun), 0);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), vyn::RunWait::RunLock);

    // The manual run first: the switch run, started while the manual run packs, waits.
    std::unique_ptr<QProcess> late;
    manual.WhileRunWaits = [&](vyn::RunWait what) {
        if (what == vyn::RunWait::Packer && !late) {
            late = startBackup();
            EXPECT_TRUE(waitUntil(
                [&] {
                    const std::vector<std::string> messages = log();
                    return std::count(messages.begin(), messages.end(), "Waiting for another backup run to end") == 2;
                },
                30000));
        }
        return true;
    };
    EXPECT_TRUE(manual.RunBackups(25));
    ASSERT_TRUE(late);
    EXPECT_EQ(finish(*late), 0);
    const std::vector<std::string> messages = log();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Back and Pack ONE success!"), 4);
    EXPECT_TRUE(testsWithPiar(dayArchive()));
}

}  // namespace
