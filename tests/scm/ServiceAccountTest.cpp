// Each service's process runs under the account it is registered with: that account's groups,
// group and user, its environment's names, and nothing of root's; an account the system does
// not know is refused when the service is registered and, when it has gone since, when the
// service starts.
#include "platform/Administrators.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* NoCapabilities = "0000000000000000";

// Four times the id, as /proc shows real, effective, saved and file-system ids.
std::string fourTimes(unsigned id)
{
    const std::string text = std::to_string(id);
    return text + " " + text + " " + text + " " + text;
}

std::string sortedGroups(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    std::string text;
    for (gid_t group : groups)
        text += (text.empty() ? "" : " ") + std::to_string(group);
    return text;
}

// The NUL-separated entries of a process's environment.
std::vector<std::string> environmentOf(int pid)
{
    const std::string content = readAll("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    for (size_t begin = 0, end = 0; (end = content.find('\0', begin)) != std::string::npos; begin = end + 1)
        entries.push_back(content.substr(begin, end - begin));
    return entries;
}

class ServiceAccountTest : public ServiceManagerFixture {
protected:
    // A service that reports running and then waits for its stop.
    std::string runningService() const { return "\"" + scriptedService_ + "\" 4:0:0"; }
};

struct AccountCase {
    const char* name;
    // As registered, and the user the process must run as.
    const char* registered;
    const char* user;
};

void PrintTo(const AccountCase& account, std::ostream* out) { *out << account.name; }

const AccountCase AccountCases[] = {
    {"ServicesAccount", vyn::ServicesAccount, vyn::ServicesAccount},
    {"DatabaseServersAccount", "firebird", "firebird"},
    {"NoAccountNameIsLocalSystemWhichIsRoot", "", "root"},
};

class ServiceAccountIdentityTest : public ServiceAccountTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(ServiceAccountIdentityTest, ProcessRunsAsTheRegisteredAccountAndNothingElse)
{
    const AccountCase& account = GetParam();
    createService("Scripted", runningService(), account.registered);
    ASSERT_EQ(run({VYNSCM_EXE, "start", "Scripted"}).exitCode, 0);
    ASSERT_TRUE(waitForState("Scripted", vyn::ServiceRunning));
    const std::vector<int> processes = processesOf(scriptedService_);
    ASSERT_EQ(processes.size(), 1u);
    const int pid = processes.front();

    const TestAccount expected = accountNamed(account.user);
    EXPECT_EQ(processStatusField(pid, "Uid"), fourTimes(expected.uid));
    EXPECT_EQ(processStatusField(pid, "Gid"), fourTimes(expected.gid));
    EXPECT_EQ(processStatusField(pid, "Groups"), sortedGroups(expected.groups));
    if (expected.uid != 0) {
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            EXPECT_EQ(processStatusField(pid, set), NoCapabilities) << set;
    }
    const std::vector<std::string> environment = environmentOf(pid);
    for (const std::string& entry : {"USER=" + expected.name, "LOGNAME=" + expected.name})
        EXPECT_NE(std::find(environment.begin(), environment.end(), entry), environment.end()) << entry;
    EXPECT_EQ(QFile::symLinkTarget(QString::fromStdString("/proc/" + std::to_string(pid) + "/cwd")), "/");
    EXPECT_EQ(daemonErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Accounts, ServiceAccountIdentityTest, ::testing::ValuesIn(AccountCases),
                         [](const ::testing::TestParamInfo<AccountCase>& info) { return info.param.name; });

TEST_F(ServiceAccountTest, UnknownAccountIsRefusedAtRegistration)
{
    const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerAllAccess);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(vyn::createService(manager, "Nobodys", "Nobody's", vyn::ServiceAllAccess,
                                    vyn::ServiceWin32ShareProcess, vyn::ServiceDemandStart, vyn::ServiceErrorNormal,
                                    runningService(), "no-such-account"));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorInvalidServiceAccount);
    EXPECT_EQ(vyn::systemErrorMessage(vyn::getLastError()), "The account name is invalid or does not exist.");
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "");
}

TEST_F(ServiceAccountTest, AccountGoneSinceRegistrationFailsTheStartWithTheReason)
{
    constexpr const char* Gone = "vyngone";
    // One left by an interrupted run of this test goes first.
    QProcess::execute("userdel", {Gone});
    ASSERT_EQ(QProcess::execute("useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                            "/usr/sbin/nologin", Gone}),
              0);
    createService("Gone", runningService(), Gone);
    ASSERT_EQ(QProcess::execute("userdel", {Gone}), 0);

    const ProgramResult started = run({VYNSCM_EXE, "start", "Gone"});
    EXPECT_EQ(started.exitCode, 2);
    EXPECT_EQ(started.err, "StartService FAILED 1057: The account name is invalid or does not exist.\n");
    EXPECT_EQ(daemonErrors(), std::string("vynscm: cannot start Gone: its account ") + Gone + " does not exist\n");
    EXPECT_EQ(query("Gone").currentState, vyn::ServiceStopped);
    EXPECT_TRUE(processesOf(scriptedService_).empty());
}

}  // namespace
