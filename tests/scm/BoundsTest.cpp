// The daemon under a hostile local user: another account (nobody) may open connections and send
// anything. Whatever it does, the daemon keeps listening at its socket, root's commands are
// answered and the daemon's memory stays under its cap.
#include "scm/Bounds.h"

#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Whether the daemon has closed the connection: its end, or a reset, is waiting to be read.
bool closedByDaemon(int socket)
{
    char byte;
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void report(int channel, long value) { vyn::writeAll(channel, std::to_string(value) + "\n"); }

// The attacks, each run as nobody; each reports one number.

// Opens that many connections and leaves them idle; reports how many the daemon kept.
void idleConnections(int channel, const std::string& path, int count)
{
    std::vector<vyn::FileDescriptor> connections;
    for (int i = 0; i < count; ++i)
        if (vyn::FileDescriptor connection = connectToDaemon(path))
            connections.push_back(std::move(connection));
    // The daemon takes connections in their order: once the last has its answer, or is closed,
    // every one before it has been kept or refused.
    if (!connections.empty())
        ask(connections.back().get(), {"OPEN_MANAGER", "1"});
    report(channel, std::count_if(connections.begin(), connections.end(), [](const vyn::FileDescriptor& connection) {
               return !closedByDaemon(connection.get());
           }));
}

// Sends one line that never ends, up to 64 MiB; reports the KiB the daemon took before it
// dropped the connection.
void endlessLine(int channel, const std::string& path)
{
    const vyn::FileDescriptor connection = connectToDaemon(path);
    const std::string chunk(64 * 1024, 'x');
    long sent = 0;
    while (connection && sent < 64 * 1024 * 1024 && vyn::sendAll(connection.get(), chunk))
        sent += static_cast<long>(chunk.size());
    report(channel, sent / 1024);
}

// Sends up to 16 MiB of requests and never reads an answer; reports the KiB of requests the
// daemon took before it dropped the connection.
void unreadAnswers(int channel, const std::string& path)
{
    const vyn::FileDescriptor connection = connectToDaemon(path);
    std::string requests;
    while (requests.size() < 64 * 1024)
        requests += "LIST\n";
    long sent = 0;
    while (connection && sent < 16 * 1024 * 1024 && vyn::sendAll(connection.get(), requests))
        sent += static_cast<long>(requests.size());
    report(channel, sent / 1024);
}

struct LoadCase {
    const char* name;
    // The daemon's descriptor limit from its start, 0 for the test's.
    int descriptorLimit;
    // Descriptors left to the running daemon before the attack, 0 to leave its limit alone.
    int descriptorsLeft;
    std::function<void(int channel, const std::string& path)> attack;
    // The bounds of the attacker's report.
    long atLeast;
    long atMost;
    // Whether root is answered while the attacker still holds its connections.
    bool rootAnsweredMeanwhile;
    // The attacker is a member of the administrators' group, whose requests are not paced,
    // instead of nobody.
    bool member = false;
};

void PrintTo(const LoadCase& load, std::ostream* out) { *out << load.name; }

// With a limit of 48 descriptors, the daemon keeps 32 for itself and 8 of the other 16 for
// administrators.
constexpr int LowLimit = 48;
constexpr long OrdinaryConnectionsUnderLowLimit =
    LowLimit - long(vyn::OwnDescriptors) - long(vyn::AdministratorsReserve);
// Less than this is taken from a dropped attacker: its line or its unread answers, and what the
// sockets' own buffers hold.
constexpr long DroppedWithinKiB = 4 * 1024;

const LoadCase LoadCases[] = {
    {"IdleConnectionsPastTheLimitOfOneUser", 0, 0,
     [](int channel, const std::string& path) { idleConnections(channel, path, 40); }, long(vyn::MaxConnectionsPerUser),
     long(vyn::MaxConnectionsPerUser), true},
    {"IdleConnectionsPastALowDescriptorLimit", LowLimit, 0,
     [](int channel, const std::string& path) { idleConnections(channel, path, 2 * LowLimit); },
     OrdinaryConnectionsUnderLowLimit, OrdinaryConnectionsUnderLowLimit, true},
    {"IdleConnectionsWhenTheDescriptorsRunOut", 0, 2,
     [](int channel, const std::string& path) { idleConnections(channel, path, 32); }, 2, 2, false},
    {"EndlessLine", 0, 0, endlessLine, 0, DroppedWithinKiB, true},
    {"UnreadAnswers", 0, 0, unreadAnswers, 0, DroppedWithinKiB, true},
    // Nobody's requests wait for their turns; a member's come as fast as it writes them.
    {"UnreadAnswersOfAMember", 0, 0, unreadAnswers, 0, DroppedWithinKiB, true, true},
};

class ServiceManagerLoadTest : public ServiceManagerFixture, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        if (GetParam().descriptorLimit > 0) {
            stopDaemon();
            startDaemon({}, GetParam().descriptorLimit);
        }
        createService("TickA", "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log");
    }

    bool rootListAnswers() { return run({VYNSCM_EXE, "list"}).out == "TickA STOPPED\n"; }

    // The daemon's open descriptors, once its count has held still for a moment: connections
    // of root's that have ended are closed by then.
    std::set<int> openDescriptors()
    {
        const QDir directory("/proc/" + QString::number(daemon_->processId()) + "/fd");
        std::set<int> open;
        waitUntil(
            [&] {
                std::set<int> now;
                for (const QString& entry : directory.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                    now.insert(entry.toInt());
                const bool still = now == open;
                open = now;
                return still;
            },
            5000);
        return open;
    }

    // Lowers the daemon's descriptor limit so that only that many descriptors are free below it.
    void leaveDescriptors(int free)
    {
        const std::set<int> open = openDescriptors();
        int limit = 0;
        for (int found = 0; found < free || open.count(limit); ++limit)
            if (!open.count(limit))
                ++found;
        const rlimit lowered{rlim_t(limit), rlim_t(limit)};
        ASSERT_EQ(::prlimit(pid_t(daemon_->processId()), RLIMIT_NOFILE, &lowered, nullptr), 0);
    }

    // The daemon's peak resident memory, from the kernel.
    std::size_t peakMemory() const
    {
        const std::string status = readAll("/proc/" + std::to_string(daemon_->processId()) + "/status");
        const auto line = status.find("VmHWM:");
        return line == std::string::npos ? 0 : std::stoul(status.substr(line + 6)) * 1024;
    }
};

TEST_P(ServiceManagerLoadTest, TheDaemonServesRootAndStaysWithinItsMemory)
{
    const LoadCase& load = GetParam();
    if (load.descriptorsLeft > 0)
        leaveDescriptors(load.descriptorsLeft);
    const std::string socketPath = dir_ + "scm.sock";
    AccountChild attacker(load.member ? memberAccount() : nobodyAccount(),
                          [&](int channel) { load.attack(channel, socketPath); });
    const std::string report = attacker.report(60000);
    ASSERT_FALSE(report.empty());
    EXPECT_GE(std::stol(report), load.atLeast);
    EXPECT_LE(std::stol(report), load.atMost);
    if (load.rootAnsweredMeanwhile) {
        EXPECT_TRUE(rootListAnswers());
    }
    EXPECT_EQ(attacker.finish(), 0);

    EXPECT_TRUE(waitUntil([&] { return rootListAnswers(); }, 10000));
    EXPECT_EQ(daemon_->state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(socketPath)).exists());
    const std::size_t peak = peakMemory();
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, vyn::MemoryCap);
}

INSTANTIATE_TEST_SUITE_P(HostileUser, ServiceManagerLoadTest, ::testing::ValuesIn(LoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// The pace of requests: a user who does not administer gets RequestBurst requests handled at
// once and RequestsPerSecond a second after that, over all of the user's connections together,
// which wait for their turns and are not dropped; root is answered meanwhile, and a member of the
// administrators' group is not paced.
struct PaceCase {
    const char* name;
    bool member;
    bool paced;
};

void PrintTo(const PaceCase& pace, std::ostream* out) { *out << pace.name; }

const PaceCase PaceCases[] = {
    {"Nobody", false, true},
    {"AMember", true, false},
};

constexpr int PacedConnections = 4;
// Requests on each connection: together a burst and two seconds' worth.
constexpr int RequestsEach = int(vyn::RequestBurst + 2 * vyn::RequestsPerSecond) / PacedConnections;
constexpr long PacedAtLeastMs = (PacedConnections * RequestsEach - vyn::RequestBurst) * 1000 / vyn::RequestsPerSecond;

class ServiceManagerPaceTest : public ServiceManagerFixture, public ::testing::WithParamInterface<PaceCase> {
protected:
    bool rootAnswers() { return run({VYNSCM_EXE, "list"}).out == "TickA STOPPED\n"; }
};

TEST_P(ServiceManagerPaceTest, TheRequestsOfAUserWhoDoesNotAdministerWaitForTheirTurns)
{
    const PaceCase& pace = GetParam();
    createService("TickA", "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log");
    const std::string socketPath = dir_ + "scm.sock";
    AccountChild asker(pace.member ? memberAccount() : nobodyAccount(), [&](int channel) {
        std::vector<vyn::FileDescriptor> connections;
        for (int i = 0; i < PacedConnections; ++i)
            connections.push_back(connectToDaemon(socketPath));
        std::string requests;
        for (int i = 0; i < RequestsEach; ++i)
            requests += vyn::encodeLine({"QUERY", "TickA"});
        const auto begin = std::chrono::steady_clock::now();
        for (const vyn::FileDescriptor& connection : connections)
            vyn::sendAll(connection.get(), requests);
        long answered = 0;
        for (const vyn::FileDescriptor& connection : connections)
            for (int i = 0; i < RequestsEach; ++i)
                answered += readLine(connection.get()).starts_with("STATUS ");
        const auto took = std::chrono::steady_clock::now() - begin;
        report(channel, answered == PacedConnections * RequestsEach
                            ? long(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
                            : -1);
    });
    // Root is answered while the user's requests wait.
    EXPECT_TRUE(rootAnswers());
    const std::string took = asker.report(60000);
    ASSERT_FALSE(took.empty());
    EXPECT_GE(std::stol(took), pace.paced ? PacedAtLeastMs : 0) << "every answer came";
    if (!pace.paced) {
        EXPECT_LT(std::stol(took), PacedAtLeastMs);
    }
    EXPECT_EQ(asker.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, ServiceManagerPaceTest, ::testing::ValuesIn(PaceCases),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

// A short idle timeout, and a start timeout longer than it.
class ServiceManagerIdleTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        stopDaemon();
        startDaemon({"--idle-timeout", "1", "--start-timeout", "4"});
    }
};

TEST_F(ServiceManagerIdleTest, AConnectionWithoutRequestsIsClosedOneThatKeepsAskingStays)
{
    const std::string socketPath = dir_ + "scm.sock";
    NobodyChild idle([&](int channel) {
        const vyn::FileDescriptor connection = connectToDaemon(socketPath);
        const bool answered = ask(connection.get(), {"OPEN_MANAGER", "1"}) == "OK";
        // The daemon ends the connection well within the receive bound.
        char byte;
        report(channel, answered && vyn::readSome(connection.get(), &byte, 1) == 0);
    });
    const vyn::FileDescriptor busy = connectToDaemon(socketPath);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ask(busy.get(), {"OPEN_MANAGER", "1"}), "OK") << "after " << i * 500 << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(idle.report(20000), "1");
}

TEST_F(ServiceManagerIdleTest, TheDispatcherOfARunningServiceStaysConnected)
{
    createService("TickA", "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log");
    ASSERT_EQ(run({VYNSCM_EXE, "start", "TickA"}).exitCode, 0);
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A dropped dispatcher would have left the service stopped with 1067.
    EXPECT_EQ(query("TickA").currentState, vyn::ServiceRunning);
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "TickA"}).exitCode, 0);
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceStopped));
    EXPECT_EQ(query("TickA").win32ExitCode, 0u);
}

TEST_F(ServiceManagerIdleTest, AClientWaitingForAStartGetsItsAnswer)
{
    const std::string program = dir_ + "silent";
    ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(program)));
    createService("Silent", program + " 60");
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    vyn::ScHandle service = vyn::openService(manager, "Silent", vyn::ServiceStart | vyn::ServiceQueryStatus);
    // The start timeout's answer, not the end of a connection dropped after a second.
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceRequestTimeout);
    vyn::ServiceStatusRecord status;
    EXPECT_TRUE(vyn::queryServiceStatus(service, status));
}

}  // namespace
