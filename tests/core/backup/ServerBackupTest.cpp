// ServerBackup against the real local Firebird server.
#include "core/backup/ServerBackup.h"

#include "core/backup/VynSrv.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/StallingProxy.h"

#include <QTcpServer>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace vyn;

namespace fs = std::filesystem;
using testfb::Host;

namespace {

class ServerBackupTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        directory = std::make_unique<testfb::SharedDirectory>();
        database = directory->path("source.fdb");
        testfb::makeDatabase(database, 3, 11);
    }
    static void TearDownTestSuite() { directory.reset(); }

    // The log of this test's own, so that any entry shows.
    void SetUp() override
    {
        LogFile = directory->path("Log.txt");
        fs::remove(LogFile);
    }

    static inline std::unique_ptr<testfb::SharedDirectory> directory;
    static inline std::string database;
    TVynServ module;
};

TEST_F(ServerBackupTest, ServerWritesBackupThatRestoresWithTheSameRows)
{
    const std::string backupFile = directory->path("source.fbk");
    const std::string restored = directory->path("restored.fdb");

    ASSERT_TRUE(module.ServerBackup(Host, "SYSDBA", testfb::sysdbaPassword(), database, backupFile));

    ASSERT_TRUE(fs::exists(backupFile));
    const testfb::CommandResult restore = testfb::restore(backupFile, restored);
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    const std::string original = testfb::contentDigest(database);
    ASSERT_NE(original.find("COUNT"), std::string::npos) << original;
    EXPECT_EQ(testfb::contentDigest(restored), original);
    // The output lines are read, not logged.
    EXPECT_FALSE(fs::exists(LogFile));
}

TEST_F(ServerBackupTest, FailuresOfTheServicesInterfaceGiveFalseWithTheServersWordsButNoPassword)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // A port where nothing listens once the probe closes: "host/port" is Firebird's form.
    const std::string silentServer = std::string(Host) + "/" + std::to_string(probe.serverPort());
    probe.close();

    const std::string password = testfb::sysdbaPassword();
    const std::string longText(256, 'x');
    const struct {
        const char* what;
        std::string server, user, password, database;
        const char* reason;
    } cases[] = {
        {"wrong password", Host, "SYSDBA", password + "-wrong", database, "user name and password are not defined"},
        {"unknown user", Host, "NOBODY_HERE", password, database, "user name and password are not defined"},
        {"server that does not listen", silentServer, "SYSDBA", password, database, "network request"},
        {"database path that does not exist", Host, "SYSDBA", password, directory->path("missing.fdb"),
         "No such file or directory"},
        // The server names the path it could not open; a password in it is masked.
        {"database path holding the password", Host, "SYSDBA", password, directory->path(password + ".fdb"),
         "/***.fdb"},
        {"empty server name", "", "SYSDBA", password, database, "ServerName is empty"},
        {"password longer than its length byte", Host, "SYSDBA", password + longText, database, "too long"},
        {"user longer than its length byte", Host, longText, password, database, "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int socketsBefore = testfb::openSockets();
        EXPECT_FALSE(module.ServerBackup(c.server, c.user, c.password, c.database, directory->path("failed.fbk")));
        const ServiceOutcome outcome =
            backUpOnServer({c.server, c.user, c.password}, c.database, directory->path("failed.fbk"),
                           std::chrono::minutes(1), [] { return true; });
        EXPECT_EQ(outcome.result, ServiceResult::Failed);
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
        EXPECT_EQ(outcome.reason.find(c.password), std::string::npos) << outcome.reason;
        // Detached on the failure path too: no connection stays open.
        EXPECT_EQ(testfb::openSockets(), socketsBefore);
    }
    EXPECT_FALSE(fs::exists(LogFile));
}

TEST_F(ServerBackupTest, LongVerboseOutputIsReadToTheEnd)
{
    const std::string manyTables = directory->path("many.fdb");
    testfb::makeDatabase(manyTables, 1, 5, 400);
    const std::string backupFile = directory->path("many.fbk");
    const std::string password = testfb::sysdbaPassword();

    // The server's own client shows how long the output is.
    const testfb::CommandResult reference = testfb::run(
        "fbsvcmgr", {std::string(Host) + ":service_mgr", "user", "SYSDBA", "password", password, "action_backup",
                     "dbname", manyTables, "bkp_file", directory->path("reference.fbk"), "verbose"});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    EXPECT_GT(std::count(reference.output.begin(), reference.output.end(), '\n'), 2000);

    ASSERT_TRUE(module.ServerBackup(Host, "SYSDBA", password, manyTables, backupFile));

    // Written to its end: the last table of the output is in the restored database.
    const std::string restored = directory->path("many-restored.fdb");
    const testfb::CommandResult restore = testfb::restore(backupFile, restored);
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(testfb::contentDigest(restored), testfb::contentDigest(manyTables));
    EXPECT_NE(testfb::query(restored, "select label from extra_0400;").find("Zeile 400"), std::string::npos);
}

TEST_F(ServerBackupTest, TwoCallsInARowEachUseTheirOwnConnection)
{
    const std::string second = directory->path("second.fdb");
    testfb::makeDatabase(second, 1, 12);
    const std::string password = testfb::sysdbaPassword();
    const int socketsBefore = testfb::openSockets();

    ASSERT_TRUE(module.ServerBackup(Host, "SYSDBA", password, database, directory->path("first.fbk")));
    // The first call's connection is closed before the second call opens its own.
    EXPECT_EQ(testfb::openSockets(), socketsBefore);
    ASSERT_TRUE(module.ServerBackup(Host, "SYSDBA", password, second, directory->path("second.fbk")));
    EXPECT_EQ(testfb::openSockets(), socketsBefore);

    for (const auto& [backupFile, source] :
         {std::pair{directory->path("first.fbk"), database}, std::pair{directory->path("second.fbk"), second}}) {
        const std::string restored = backupFile + ".fdb";
        const testfb::CommandResult restore = testfb::restore(backupFile, restored);
        ASSERT_EQ(restore.exitCode, 0) << restore.output;
        EXPECT_EQ(testfb::contentDigest(restored), testfb::contentDigest(source));
    }
}

// A server that stops answering in the middle of its output, behind a proxy that stops
// forwarding, and a wait that is given up: both end in time, with no connection left.
TEST_F(ServerBackupTest, AServerThatStopsAnsweringEndsWithinTheBoundAndAStopEndsAtOnce)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds bound;
        bool keepWaiting;
        ServiceResult expected;
    } cases[] = {
        {"silent server", std::chrono::milliseconds(2000), true, ServiceResult::TimedOut},
        {"stopped run", std::chrono::hours(1), false, ServiceResult::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int socketsBefore = testfb::openSockets();
        {
            // The greeting and the first output lines pass, then nothing more.
            StallingProxy proxy(3050, 4096);
            int looks = 0;
            const auto started = std::chrono::steady_clock::now();
            const ServiceResult result =
                backUpOnServer(
                    {std::string(Host) + "/" + std::to_string(proxy.port()), "SYSDBA", testfb::sysdbaPassword()},
                    database, directory->path("stalled.fbk"), c.bound, [&] { return c.keepWaiting || ++looks < 20; })
                    .result;
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_TRUE(proxy.stalled());
            EXPECT_EQ(result, c.expected);
            EXPECT_LT(took, c.keepWaiting ? c.bound + std::chrono::seconds(5) : std::chrono::seconds(5));
        }
        EXPECT_EQ(testfb::openSockets(), socketsBefore);
    }
}

}  // namespace
