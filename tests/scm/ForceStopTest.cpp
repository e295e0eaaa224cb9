// "vynscm stop --force": a service stuck in a pending state past its wait hint is ended with its
// process by an administrator, and every service of that process with it; a service within its
// wait hint, a running or a stopped one, and anybody who is not an administrator are refused.
#include "platform/FileIo.h"
#include "scm/HostProcesses.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Longer than every wait hint that the stuck services below give.
constexpr std::chrono::milliseconds PastTheWaitHint{1000};

class ForceStopTest : public ServiceManagerFixture {
protected:
    // Registers the service with the script and starts it through the client call, which does
    // not wait for the service to get anywhere: the script decides where it stays.
    void startScripted(const std::string& name, const std::string& script)
    {
        createService(name, "\"" + scriptedService_ + "\" " + script);
        const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
        ASSERT_TRUE(vyn::startService(vyn::openService(manager, name, vyn::ServiceStart))) << name;
    }

    // "vynscm stop --force NAME" as the account: root, a member of the administrators' group or
    // nobody.
    ProgramResult forceStop(const std::string& name, const std::string& account)
    {
        const QStringList command{VYNSCM_EXE, "--socket", QString::fromStdString(dir_ + "scm.sock"),
                                  "stop",     "--force",  QString::fromStdString(name)};
        if (account == "root")
            return run(command);
        if (account == "nobody")
            return run(command, true);
        return run(QStringList{"runuser", "-u", QString::fromStdString(account), "--"} + command);
    }
};

struct StuckCase {
    const char* name;
    const char* script;
    std::uint32_t state;
};

void PrintTo(const StuckCase& stuck, std::ostream* out) { *out << stuck.name; }

const StuckCase StuckCases[] = {
    {"InStartPending", "2:1:300", vyn::ServiceStartPending},
    // Running first, then stuck on the way out.
    {"InStopPending", "4:0:0 3:1:300", vyn::ServiceStopPending},
};

class ForceStopStuckTest : public ForceStopTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(ForceStopStuckTest, EndedByAMemberAndEveryServiceOfItsProcessWithIt)
{
    const StuckCase& stuck = GetParam();
    const std::string member = memberAccount().name;
    startScripted("Scripted", stuck.script);
    startScripted("ScriptedToo", stuck.script);
    ASSERT_TRUE(waitForState("Scripted", stuck.state));
    ASSERT_EQ(processesOf(scriptedService_).size(), 1u);
    // A plain stop is refused while the service is between two states.
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "Scripted"}).exitCode, 2);
    std::this_thread::sleep_for(PastTheWaitHint);

    const auto begin = Clock::now();
    const ProgramResult ended = forceStop("Scripted", member);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("STATE: 1 STOPPED\n"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("EXIT_CODE: 1067\n"), std::string::npos) << ended.out;
    // SIGTERM was enough.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(vyn::HostProcesses::EndGraceMs));
    EXPECT_TRUE(processesOf(scriptedService_).empty());
    for (const std::string name : {"Scripted", "ScriptedToo"}) {
        EXPECT_EQ(query(name).currentState, vyn::ServiceStopped) << name;
        EXPECT_EQ(query(name).win32ExitCode, std::uint32_t(vyn::ErrorProcessAborted)) << name;
    }
    // It starts again, in a new process.
    EXPECT_EQ(run({VYNSCM_EXE, "start", "ScriptedToo"}).exitCode, 0);
    EXPECT_EQ(processesOf(scriptedService_).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stuck, ForceStopStuckTest, ::testing::ValuesIn(StuckCases),
                         [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.name; });

TEST_F(ForceStopTest, AProcessThatIgnoresTheEndSignalIsKilledAfterTheGrace)
{
    startScripted("Scripted", "--ignore-term 2:1:300");
    std::this_thread::sleep_for(PastTheWaitHint);
    const auto begin = Clock::now();
    const ProgramResult ended = forceStop("Scripted", "root");
    const auto took = Clock::now() - begin;
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("STATE: 1 STOPPED\n"), std::string::npos) << ended.out;
    EXPECT_GE(took, std::chrono::milliseconds(vyn::HostProcesses::EndGraceMs));
    EXPECT_LT(took, std::chrono::milliseconds(vyn::HostProcesses::EndGraceMs + vyn::HostProcesses::KillWaitMs));
    EXPECT_TRUE(processesOf(scriptedService_).empty());
}

struct RefusalCase {
    const char* name;
    // The service's script; none: it is not started.
    const char* script;
    const char* account;
    std::uint32_t state;
    std::string error;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

const RefusalCase RefusalCases[] = {
    {"WithinItsWaitHint", "2:1:60000", "vynmember", vyn::ServiceStartPending,
     "TerminateService FAILED 1061: The service cannot accept control messages at this time.\n"},
    {"Running", "4:0:0", "vynmember", vyn::ServiceRunning,
     "TerminateService FAILED 1061: The service cannot accept control messages at this time.\n"},
    {"Stopped", nullptr, "root", vyn::ServiceStopped,
     "TerminateService FAILED 1062: The service has not been started.\n"},
    {"ByNobody", "2:1:300", "nobody", vyn::ServiceStartPending, "OpenService FAILED 5: Access is denied.\n"},
};

class ForceStopRefusalTest : public ForceStopTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ForceStopRefusalTest, LeavesTheServiceAndItsProcessAsTheyWere)
{
    const RefusalCase& refusal = GetParam();
    memberAccount();
    if (refusal.script)
        startScripted("Scripted", refusal.script);
    else
        createService("Scripted", "\"" + scriptedService_ + "\"");
    ASSERT_TRUE(waitForState("Scripted", refusal.state));
    std::this_thread::sleep_for(PastTheWaitHint);

    const ProgramResult result = forceStop("Scripted", refusal.account);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, refusal.error);
    EXPECT_EQ(query("Scripted").currentState, refusal.state);
    EXPECT_EQ(processesOf(scriptedService_).size(), refusal.script ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ForceStopRefusalTest, ::testing::ValuesIn(RefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ForceStopTest, TheRequestItselfIsRefusedToNobody)
{
    startScripted("Scripted", "2:1:300");
    std::this_thread::sleep_for(PastTheWaitHint);
    const std::string socketPath = dir_ + "scm.sock";
    NobodyChild child([&](int channel) {
        const vyn::FileDescriptor connection = connectToDaemon(socketPath);
        vyn::writeAll(channel, ask(connection.get(), {"TERMINATE", "Scripted"}) + "\n");
    });
    EXPECT_EQ(child.report(10000), "ERR 5");
    EXPECT_EQ(query("Scripted").currentState, vyn::ServiceStartPending);
    EXPECT_EQ(processesOf(scriptedService_).size(), 1u);
}

}  // namespace
