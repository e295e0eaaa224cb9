// Floods of controls against a real VynServices host with both services running under a private
// service manager: sixteen connections of one account write control requests as fast as the
// daemon takes them, and read every answer, for five seconds. Judged by what the flood leaves:
// the host's process still serves both services, and a stop of both through the client calls
// completes at once.
#include "platform/FileIo.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FloodConnections = 16;
constexpr std::chrono::seconds FloodTime{5};
// What "at once" allows a stop of both services on a loaded machine; without a flood it takes
// well under a second.
constexpr std::chrono::seconds StopWithin{3};

// Writes the requests over and over on every connection, reading the answers as they come,
// until the flood's time is up; reports the number of answers the daemon gave.
void flood(int channel, const std::string& socketPath, const std::vector<std::vector<std::string>>& requests)
{
    std::string batch;
    while (batch.size() < 4096)
        for (const auto& request : requests)
            batch += vyn::encodeLine(request);
    std::vector<vyn::FileDescriptor> connections;
    std::vector<pollfd> polled;
    std::vector<size_t> offsets;
    for (int i = 0; i < FloodConnections; ++i) {
        vyn::FileDescriptor connection = connectToDaemon(socketPath);
        if (!connection || ::fcntl(connection.get(), F_SETFL, O_NONBLOCK) != 0)
            continue;
        polled.push_back({connection.get(), POLLIN | POLLOUT, 0});
        offsets.push_back(0);
        connections.push_back(std::move(connection));
    }
    long answers = 0;
    const auto end = Clock::now() + FloodTime;
    for (auto now = Clock::now(); now < end && !connections.empty(); now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        if (::poll(polled.data(), polled.size(), int(left) + 1) <= 0)
            continue;
        for (size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents & POLLIN) {
                char chunk[16384];
                const ssize_t got = ::recv(polled[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
                for (ssize_t at = 0; at < got; ++at)
                    answers += chunk[at] == '\n';
                // A connection the daemon closed is left out from now on.
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    polled[i].events = 0;
            }
            if (polled[i].revents & POLLOUT) {
                const ssize_t sent = ::send(polled[i].fd, batch.data() + offsets[i], batch.size() - offsets[i],
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0)
                    offsets[i] = (offsets[i] + size_t(sent)) % batch.size();
                else if (sent < 0 && errno != EAGAIN)
                    polled[i].events = 0;
            }
        }
    }
    vyn::writeAll(channel, std::to_string(answers) + "\n");
}

struct FloodCase {
    const char* name;
    // "nobody", or a member of the administrators' group.
    bool member;
    std::vector<std::vector<std::string>> requests;
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

std::vector<std::string> control(const char* service, std::uint32_t code)
{
    return {"CONTROL", service, std::to_string(code)};
}

const FloodCase FloodCases[] = {
    {"InterrogateByNobody", false, {control("VynServ", vyn::ServiceControlInterrogate)}},
    {"InterrogateOfBothByNobody",
     false,
     {control("VynServ", vyn::ServiceControlInterrogate), control("VynGuard", vyn::ServiceControlInterrogate)}},
    {"PauseAndContinueByAMember",
     true,
     {control("VynServ", vyn::ServiceControlPause), control("VynServ", vyn::ServiceControlContinue),
      control("VynGuard", vyn::ServiceControlPause), control("VynGuard", vyn::ServiceControlContinue)}},
    {"UserDefinedControlsByAMember", true, {control("VynServ", 200), control("VynGuard", 201)}},
};

class ControlFloodTest : public ServiceManagerFixture, public ::testing::WithParamInterface<FloodCase> {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        host_ = dir_ + "VynServices";
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(host_)));
        ASSERT_EQ(run({QString::fromStdString(host_), "/INSTALL", "/SILENT"}).exitCode, 0);
        // The guard starts the backup service.
        ASSERT_EQ(run({VYNSCM_EXE, "start", "VynGuard"}).exitCode, 0);
        ASSERT_TRUE(waitForState("VynGuard", vyn::ServiceRunning));
        ASSERT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    }

    // Neither stopped nor between two states: running, or paused by the flood.
    bool serving(const std::string& name)
    {
        return waitUntil(
            [&] {
                const std::uint32_t state = query(name).currentState;
                return state == vyn::ServiceRunning || state == vyn::ServicePaused;
            },
            5000);
    }

    // A pause or continue of the flood may still be on its way to the service when the flood
    // ends: the stop is refused (1061) until that one got there, and is asked for again.
    ::testing::AssertionResult stop(const vyn::ScHandle& manager, const char* name)
    {
        const vyn::ScHandle service = vyn::openService(manager, name, vyn::ServiceStop | vyn::ServiceQueryStatus);
        vyn::ServiceStatusRecord status;
        const auto giveUpAt = Clock::now() + StopWithin;
        while (!vyn::controlService(service, vyn::ServiceControlStop, status)) {
            if (vyn::getLastError() != vyn::ErrorServiceCannotAcceptControl || Clock::now() > giveUpAt)
                return ::testing::AssertionFailure() << name << ": stop refused with " << vyn::getLastError();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!waitUntil(
                [&] { return vyn::queryServiceStatus(service, status) && status.currentState == vyn::ServiceStopped; },
                10000))
            return ::testing::AssertionFailure() << name << " is in state " << status.currentState;
        return ::testing::AssertionSuccess();
    }

    std::string host_;
};

TEST_P(ControlFloodTest, TheHostKeepsServingAndStopsAtOnce)
{
    const FloodCase& flooding = GetParam();
    const std::vector<int> process = processesOf(host_);
    ASSERT_EQ(process.size(), 1u);
    const std::string socketPath = dir_ + "scm.sock";
    AccountChild attacker(flooding.member ? memberAccount() : nobodyAccount(),
                          [&](int channel) { flood(channel, socketPath, flooding.requests); });
    const std::string answered = attacker.report(60000);
    ASSERT_FALSE(answered.empty());
    RecordProperty("answers", answered);
    EXPECT_EQ(attacker.finish(), 0);

    for (const char* name : {"VynGuard", "VynServ"}) {
        EXPECT_TRUE(serving(name)) << name << " is in state " << query(name).currentState;
        EXPECT_EQ(query(name).win32ExitCode, std::uint32_t(vyn::ErrorSuccess)) << name;
    }
    EXPECT_EQ(processesOf(host_), process);

    const auto begin = Clock::now();
    const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    EXPECT_TRUE(stop(manager, "VynGuard"));
    EXPECT_TRUE(stop(manager, "VynServ"));
    const auto took = Clock::now() - begin;
    RecordProperty("stopMs", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, StopWithin);
    EXPECT_EQ(query("VynServ").win32ExitCode, std::uint32_t(vyn::ErrorSuccess));
    EXPECT_TRUE(waitUntil([&] { return processesOf(host_).empty(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Floods, ControlFloodTest, ::testing::ValuesIn(FloodCases),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

}  // namespace
