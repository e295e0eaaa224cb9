// The guard check in a running VynServices under a private service manager, on the wall
// clock. libfaketime starts the host's clock at 09:59:20 on 13 March 2024 (UTC, C locale);
// its timers keep the real monotonic clock, so the guard's first tick comes one real minute
// after its start, falls in minute 0 of hour 10, aligns the timer and runs the check.
#include "platform/Administrators.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/RealSmtpServer.h"
#include "tests/support/ServiceManagerFixture.h"
#include "tests/support/StallingProxy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* FakedStart = "@2024-03-13 09:59:20";
// The check's hour, and two days before the faked date in the C locale's short date format.
constexpr const char* GuardHour = "10";
constexpr const char* StaleLastDate = "03/11/24";
// The first tick comes a minute after the start; a loaded machine may add some seconds.
constexpr int CheckWaitMs = 150000;

// A loopback port that the test holds. Not listening, it refuses every connection, and no
// other program can take it meanwhile; listening, it takes a connection and says nothing
// until the test hangs up.
class LoopbackPort {
public:
    LoopbackPort() { fd_ = bindLoopbackSocket(port_); }
    ~LoopbackPort()
    {
        hangUp();
        ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    quint16 port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    void listen()
    {
        if (::listen(fd_, 1) != 0)
            throw std::runtime_error("cannot listen on the loopback port");
    }
    // True once a client has connected within the time.
    bool acceptClient(int timeoutMs)
    {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1)
            return false;
        client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    void hangUp()
    {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    quint16 port_ = 0;
};

class GuardProcessTest : public ServiceManagerFixture {
protected:
    // The service manager hands its environment on to the host it starts; only the host's
    // clock is faked.
    QProcessEnvironment daemonEnvironment() const override
    {
        QProcessEnvironment environment = ServiceManagerFixture::daemonEnvironment();
        environment.insert("LD_PRELOAD", VYN_FAKETIME_LIBRARY);
        environment.insert("FAKETIME", FakedStart);
        environment.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        environment.insert("FAKETIME_ONLY_CMDS", "VynServices");
        environment.insert("LC_ALL", "C");
        environment.insert("TZ", "UTC");
        return environment;
    }

    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        // The host reads the settings file beside itself.
        host_ = dir_ + "VynServices";
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(host_)));
        ASSERT_EQ(run({QString::fromStdString(host_), "/INSTALL", "/SILENT"}).exitCode, 0);
    }

    void writeSettings(const std::string& text)
    {
        QFile file(QString::fromStdString(dir_ + "Vyn.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        // As the window leaves it: the services' account, an administrator, writes LastDate.
        ASSERT_EQ(::fchown(file.handle(), 0, *vyn::administratorsGroupId()), 0);
        ASSERT_EQ(::fchmod(file.handle(), 0660), 0);
    }

    // Starts the guard, which starts the backup service; returns the host's process id.
    int startGuard()
    {
        EXPECT_EQ(run({VYNSCM_EXE, "start", "VynGuard"}).exitCode, 0);
        EXPECT_TRUE(waitForState("VynGuard", vyn::ServiceRunning));
        EXPECT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
        const std::vector<int> processes = processesOf(host_);
        EXPECT_EQ(processes.size(), 1u);
        return processes.empty() ? 0 : processes.front();
    }

    void pause(const std::string& name)
    {
        EXPECT_EQ(run({VYNSCM_EXE, "pause", QString::fromStdString(name)}).exitCode, 0);
        EXPECT_TRUE(waitForState(name, vyn::ServicePaused));
    }

    std::uint32_t state(const std::string& name) { return query(name).currentState; }

    std::string host_;
};

TEST_F(GuardProcessTest, StaleDateMailsThroughTheRealServerThenRestartsTheBackupService)
{
    RealSmtpServer server(true);
    writeSettings(std::string("[Sets]\nGuardHour=") + GuardHour + "\nLastDate=" + StaleLastDate +
                  "\n[Mail]\nHost=" + server.host() + "\nMail=admin@example.org\n");
    const int process = startGuard();
    // Nobody continues a paused backup service: only a stop and a new start bring it back as
    // running, however quickly the restart goes. The paused guard shows that pausing does
    // not stop its timer.
    pause("VynServ");
    pause("VynGuard");

    // The server holds the QUIT that ends the guard's mail: until it answers, nothing has
    // been restarted.
    ASSERT_TRUE(server.waitForHeldQuit(CheckWaitMs));
    EXPECT_EQ(server.messageCount(), 1);
    EXPECT_EQ(state("VynServ"), vyn::ServicePaused);
    server.releaseQuit();

    EXPECT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    EXPECT_EQ(state("VynGuard"), vyn::ServicePaused);
    EXPECT_EQ(processesOf(host_), std::vector<int>{process});
    EXPECT_EQ(eventLog(), "");

    const QJsonObject mail = server.message(1);
    const QString dump = QJsonDocument(mail).toJson();
    EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray{"admin@example.org"});
    const QJsonArray headers = mail["headers"].toArray();
    EXPECT_TRUE(headers.contains(QJsonArray{"Subject", "Backup is wrong!!!"})) << dump.toStdString();
    EXPECT_TRUE(headers.contains(QJsonArray{"To", "admin@example.org"})) << dump.toStdString();
    // The body is the faked date and time of the check: one minute after the start at 09:59:20.
    const QRegularExpressionMatch body =
        QRegularExpression(R"(^03/13/24 10:00:(\d\d)\r\n\r\n$)").match(mail["body"].toString());
    ASSERT_TRUE(body.hasMatch()) << dump.toStdString();
    const int second = body.captured(1).toInt();
    EXPECT_GE(second, 20);
    const QDateTime checked(QDate(2024, 3, 13), QTime(10, 0, second), Qt::UTC);
    EXPECT_LE(std::abs(mail["date_epoch"].toInteger() - checked.toSecsSinceEpoch()), 1) << dump.toStdString();
    EXPECT_EQ(mail["date_offset_seconds"].toInt(), 0);
}

TEST_F(GuardProcessTest, UnreachableMailServerEndsTheCheckInTheEventLogWithoutARestart)
{
    const LoopbackPort mailPort;
    // The backup service's start hour is the check's hour too, and its store cannot be made
    // under a file: its run at 10:00, paused as it is, leaves one line and its reason in the
    // activity log (and no failure mail of its own: the guard's is the one looked at here).
    writeSettings(std::string("[Sets]\nGuardHour=") + GuardHour + "\nLastDate=" + StaleLastDate +
                  "\nStartHour=10\nDestDir=" + dir_ + "Vyn.ini/Store\n[Mail]\nHost=" + mailPort.host() +
                  "\nMail=admin@example.org\nOnFailure=0\n");
    const int process = startGuard();
    // A restart would bring the paused backup service back as running.
    pause("VynServ");

    ASSERT_TRUE(waitUntil([&] { return !eventLog().empty(); }, CheckWaitMs));
    EXPECT_EQ(eventLog(), "VynServices: Unable to connect to the mail server 127.0.0.1 port " +
                              std::to_string(mailPort.port()) + ": Connection refused\n");
    ASSERT_TRUE(waitUntil([&] { return readAll(dir_ + "Log.txt").find("Reason") != std::string::npos; }, 10000));
    const std::string activity = readAll(dir_ + "Log.txt");
    EXPECT_TRUE(QRegularExpression(QString::fromStdString("^\r\n03/13/24 10:00:\\d\\d Dir " + dir_ +
                                                          "Vyn.ini/Store not exists\r\n03/13/24 10:00:\\d\\d "
                                                          "Reason: Not a directory$"))
                    .match(QString::fromStdString(activity))
                    .hasMatch())
        << activity;
    EXPECT_EQ(state("VynServ"), vyn::ServicePaused);
    EXPECT_EQ(state("VynGuard"), vyn::ServiceRunning);
    EXPECT_EQ(processesOf(host_), std::vector<int>{process});
}

TEST_F(GuardProcessTest, StopDuringACheckReportsStoppedAtOnceAndTheProcessEndsAfterTheCheck)
{
    LoopbackPort mailPort;
    mailPort.listen();
    writeSettings(std::string("[Sets]\nGuardHour=") + GuardHour + "\nLastDate=" + StaleLastDate +
                  "\n[Mail]\nHost=" + mailPort.host() + "\nMail=admin@example.org\n");
    const int process = startGuard();

    // The check waits on the main thread for the mail server's greeting, which does not come.
    ASSERT_TRUE(mailPort.acceptClient(CheckWaitMs));
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "VynGuard"}).exitCode, 0);
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "VynServ"}).exitCode, 0);
    EXPECT_TRUE(waitForState("VynGuard", vyn::ServiceStopped, 5000));
    EXPECT_TRUE(waitForState("VynServ", vyn::ServiceStopped, 5000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(processesOf(host_), std::vector<int>{process});
    EXPECT_EQ(eventLog(), "");

    // The lost connection ends the check without a restart, and then the process.
    mailPort.hangUp();
    EXPECT_TRUE(waitUntil([&] { return processesOf(host_).empty(); }, 10000));
    EXPECT_EQ(eventLog(),
              "VynServices: The connection to the mail server is lost: The remote host closed the connection\n");
    EXPECT_EQ(state("VynServ"), vyn::ServiceStopped);
}

// A database server that stops answering in the middle of the nightly run no longer holds the
// host's main thread for ever: the run ends at its bound with the reason in the activity log,
// and the guard's check, due meanwhile, runs right after it.
TEST_F(GuardProcessTest, ASilentServerEndsTheRunAtItsBoundAndTheGuardCheckFollows)
{
    testfb::ensureServerRuns();
    const testfb::SharedDirectory databases;
    const std::string database = databases.path("ONE.FDB");
    testfb::makeDatabase(database, 2, 31);
    StallingProxy proxy(3050, 4096);
    RealSmtpServer server(false);
    writeSettings(std::string("[Sets]\nGuardHour=") + GuardHour + "\nLastDate=" + StaleLastDate +
                  "\nStartHour=10\nServerBackupTimeout=5\nDestDir=" + dir_ + "store\nServerName=127.0.0.1/" +
                  std::to_string(proxy.port()) + "\n[Mail]\nHost=" + server.host() +
                  "\nMail=admin@example.org\nOnFailure=0\n[SourceFiles]\n" + database + "=SYSDBA;" +
                  testfb::sysdbaPassword() + "\n");
    // The backup service first, so that its hourly tick comes before the guard's.
    ASSERT_EQ(run({VYNSCM_EXE, "start", "VynServ"}).exitCode, 0);
    ASSERT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    startGuard();

    ASSERT_TRUE(waitUntil([&] { return server.messageCount() == 1; }, CheckWaitMs)) << readAll(dir_ + "Log.txt") << "\n"
                                                                                    << eventLog();
    EXPECT_TRUE(proxy.stalled());
    const std::vector<std::string> activity = activityLogMessages(dir_ + "Log.txt");
    EXPECT_EQ(activity, (std::vector<std::string>{"Start backup ONE.FDB", "Backup of " + database + " error!",
                                                  "Reason: The server did not finish the backup within 5 s"}));
    EXPECT_EQ(eventLog(), "");
}

// The nightly run of the backup service, under the services' account as the package registers
// it, with a local server that writes into the run's directory: the archive restores.
TEST_F(GuardProcessTest, TheServiceRunsAtItsStartHourUnderItsAccountAndItsArchiveRestores)
{
    testfb::ensureServerRuns();
    const testfb::SharedDirectory databases;
    const std::string database = databases.path("ONE.FDB");
    testfb::makeDatabase(database, 2, 31);
    writeSettings("[Sets]\nStartHour=10\nPackTest=1\nDestDir=" + dir_ + "store\nServerName=127.0.0.1\n[SourceFiles]\n" +
                  database + "=SYSDBA;" + testfb::sysdbaPassword() + "\n");
    ASSERT_EQ(run({VYNSCM_EXE, "start", "VynServ"}).exitCode, 0);
    ASSERT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    const std::vector<int> processes = processesOf(host_);
    ASSERT_EQ(processes.size(), 1u);
    const passwd* account = ::getpwnam(vyn::ServicesAccount);
    ASSERT_NE(account, nullptr);
    EXPECT_NE(readAll("/proc/" + std::to_string(processes.front()) + "/status")
                  .find("Uid:\t" + std::to_string(account->pw_uid) + "\t" + std::to_string(account->pw_uid)),
              std::string::npos);

    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> activity = activityLogMessages(dir_ + "Log.txt");
            return !activity.empty() && activity.back() == "Back and Pack ONE success!";
        },
        CheckWaitMs))
        << readAll(dir_ + "Log.txt") << "\n"
        << eventLog();
    // Wednesday, 13 March 2024.
    const std::string archive = dir_ + "store/Days/3ONE.rar";
    const std::string restoreDirectory = databases.path("restore");
    QDir().mkpath(QString::fromStdString(restoreDirectory));
    ASSERT_EQ(testfb::run("bsdtar", {"-xf", archive, "-C", restoreDirectory}).exitCode, 0);
    const std::string restored = databases.path("restored.fdb");
    const testfb::CommandResult restore = testfb::restore(restoreDirectory + "/ONE.fbk", restored);
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(testfb::contentDigest(restored), testfb::contentDigest(database));
    EXPECT_TRUE(
        waitUntil([&] { return readAll(dir_ + "Vyn.ini").find("LastDate=03/13/24") != std::string::npos; }, 5000));
    EXPECT_EQ(eventLog(), "");
}

}  // namespace
