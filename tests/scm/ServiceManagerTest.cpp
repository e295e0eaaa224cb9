// The service manager's answers to bad requests and refused controls, and its start timeout.
#include "scm/client/ServiceManager.h"

#include "scm/client/ServiceErrors.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QDir>
#include <QFile>

#include <chrono>

namespace {

class ServiceManagerTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        manager_ = vyn::openSCManager("", vyn::ScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        manager_.reset();
        ServiceManagerFixture::TearDown();
    }
    std::string tickCommand() const { return "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log"; }

    vyn::ScHandle manager_ = nullptr;
};

TEST_F(ServiceManagerTest, RefusedRequestsGiveThePlatformsCodes)
{
    createService("TickA", tickCommand());
    vyn::ScHandle service = vyn::openService(manager_, "TickA", vyn::ServiceAllAccess);
    ASSERT_NE(service, nullptr);

    vyn::ServiceStatusRecord status;
    status.currentState = 0;
    EXPECT_FALSE(vyn::controlService(service, vyn::ServiceControlStop, status));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceNotActive);
    EXPECT_EQ(status.currentState, vyn::ServiceStopped);  // filled in although refused

    ASSERT_TRUE(vyn::startService(service));
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceAlreadyRunning);

    EXPECT_EQ(vyn::createService(manager_, "TICKA", "x", vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                                 vyn::ServiceDemandStart, vyn::ServiceErrorNormal, "/bin/true", ""),
              nullptr);
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceExists);

    EXPECT_EQ(vyn::openService(manager_, "NoSuchService", vyn::ServiceQueryStatus), nullptr);
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceDoesNotExist);
    EXPECT_EQ(vyn::systemErrorMessage(vyn::getLastError()),
              "The specified service does not exist as an installed service.");

    EXPECT_EQ(vyn::openSCManager("otherhost", vyn::ScManagerConnect), nullptr);

    // A running service is removed once it has stopped.
    EXPECT_TRUE(vyn::deleteService(service));
    EXPECT_FALSE(vyn::deleteService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceMarkedForDelete);
    EXPECT_TRUE(vyn::controlService(service, vyn::ServiceControlStop, status));
    EXPECT_TRUE(waitUntil([&] { return !vyn::openService(manager_, "TickA", vyn::ServiceQueryStatus); }, 10000));
}

TEST_F(ServiceManagerTest, ControlCharactersInARegistrationAreInvalid)
{
    auto create = [&](const std::string& name, const std::string& display, const std::string& command,
                      const std::string& account) {
        return vyn::createService(manager_, name, display, vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                                  vyn::ServiceDemandStart, vyn::ServiceErrorNormal, command, account)
                   ? std::uint32_t(vyn::ErrorSuccess)
                   : vyn::getLastError();
    };
    const std::string forged = "\nvynscm: forged";
    EXPECT_EQ(create("Name" + forged, "Name", "/bin/true", ""), vyn::ErrorInvalidParameter);
    EXPECT_EQ(create("Name", "Name\t", "/bin/true", ""), vyn::ErrorInvalidParameter);
    EXPECT_EQ(create("Name", "Name", "/bin/true" + forged, ""), vyn::ErrorInvalidParameter);
    EXPECT_EQ(create("Name", "Name", "/bin/true", "root" + forged), vyn::ErrorInvalidParameter);
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "");
    EXPECT_EQ(daemonErrors(), "");
}

TEST_F(ServiceManagerTest, HandleWithoutTheRightIsRefused)
{
    createService("TickA", tickCommand());
    vyn::ScHandle service = vyn::openService(manager_, "TickA", vyn::ServiceQueryStatus);
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorAccessDenied);
}

TEST_F(ServiceManagerTest, AdminCommandPrintsStateNames)
{
    createService("TickA", tickCommand());
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA STOPPED\n");
    const ProgramResult unknown = run({VYNSCM_EXE, "query", "Nothing"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "OpenService FAILED 1060: The specified service does not exist as an installed service.\n");
    const ProgramResult started = run({VYNSCM_EXE, "start", "TickA"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_NE(started.out.find("STATE: 4 RUNNING\n"), std::string::npos) << started.out;
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA RUNNING\n");
    const ProgramResult paused = run({VYNSCM_EXE, "pause", "TickA"});
    EXPECT_EQ(paused.exitCode, 0);
    EXPECT_NE(paused.out.find("STATE: 7 PAUSED\n"), std::string::npos) << paused.out;
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA PAUSED\n");
}

// start and stop wait while the service shows progress between two states, and a stop asked for
// while the service still starts is carried out once it runs, not refused.
TEST_F(ServiceManagerTest, StartAndStopWaitUntilTheServiceGotThere)
{
    const std::string slowStart = "\"" + scriptedService_ + "\" 2:1:400 2:2:400 2:3:400 2:4:400 4:0:0";
    createService("Scripted", slowStart);
    const ProgramResult started = run({VYNSCM_EXE, "start", "Scripted"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_NE(started.out.find("STATE: 4 RUNNING\n"), std::string::npos) << started.out;
    const ProgramResult stopped = run({VYNSCM_EXE, "stop", "Scripted"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("STATE: 1 STOPPED\n"), std::string::npos) << stopped.out;

    {
        vyn::ScHandle service = vyn::openService(manager_, "Scripted", vyn::ServiceStart);
        ASSERT_TRUE(vyn::startService(service));
    }
    ASSERT_TRUE(waitForState("Scripted", vyn::ServiceStartPending));
    const ProgramResult stoppedWhileStarting = run({VYNSCM_EXE, "stop", "Scripted"});
    EXPECT_EQ(stoppedWhileStarting.exitCode, 0) << stoppedWhileStarting.err;
    EXPECT_NE(stoppedWhileStarting.out.find("STATE: 1 STOPPED\n"), std::string::npos) << stoppedWhileStarting.out;
}

TEST_F(ServiceManagerTest, ProcessStartedByHandIsRefusedByTheManager)
{
    // Without the manager's token, or with a made-up one, a dispatcher does not connect.
    const ProgramResult alone =
        run({QString::fromStdString(tickHost_), "--log", QString::fromStdString(dir_ + "ticks.log")});
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(eventLog(), "TickHost: The service process could not connect to the service controller.\n");

    ::setenv("VYNSCM_TOKEN", "0123456789abcdef", 1);
    const ProgramResult forged =
        run({QString::fromStdString(tickHost_), "--log", QString::fromStdString(dir_ + "ticks.log")});
    ::unsetenv("VYNSCM_TOKEN");
    EXPECT_EQ(forged.exitCode, 0);
    EXPECT_EQ(eventLog(), "TickHost: The service process could not connect to the service controller.\n"
                          "TickHost: The service process could not connect to the service controller.\n");
}

TEST_F(ServiceManagerTest, NameMarkedForDeletionCannotBeRegisteredUntilTheServiceHasGone)
{
    createService("TickA", tickCommand());
    vyn::ScHandle service = vyn::openService(manager_, "TickA", vyn::ServiceAllAccess);
    ASSERT_TRUE(vyn::startService(service));
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    ASSERT_TRUE(vyn::deleteService(service));

    auto create = [&](const std::string& name) {
        vyn::ScHandle created =
            vyn::createService(manager_, name, name, vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                               vyn::ServiceDemandStart, vyn::ServiceErrorNormal, "/bin/true", "");
        return created ? vyn::ErrorSuccess : vyn::getLastError();
    };
    EXPECT_EQ(create("TickA"), vyn::ErrorServiceMarkedForDelete);
    EXPECT_EQ(create("TICKA"), vyn::ErrorServiceMarkedForDelete);
    EXPECT_EQ(vyn::systemErrorMessage(vyn::ErrorServiceMarkedForDelete),
              "The specified service has been marked for deletion.");

    vyn::ServiceStatusRecord status;
    EXPECT_TRUE(vyn::controlService(service, vyn::ServiceControlStop, status));
    EXPECT_TRUE(waitUntil([&] { return !vyn::openService(manager_, "TickA", vyn::ServiceQueryStatus); }, 10000));
    EXPECT_EQ(create("TickA"), vyn::ErrorSuccess);
}

// A control refused because the service is between two states (1061), or because it does not
// take that control at all (1052); the status is filled in either way. The scripted service,
// once running, accepts stop and nothing else.
struct ControlCase {
    const char* name;
    const char* script;
    std::uint32_t state;
    std::uint32_t control;
    std::uint32_t error;
};

void PrintTo(const ControlCase& control, std::ostream* out) { *out << control.name; }

const ControlCase ControlCases[] = {
    {"StopWhileStarting", "2:1:60000", vyn::ServiceStartPending, vyn::ServiceControlStop,
     vyn::ErrorServiceCannotAcceptControl},
    {"PauseNotAccepted", "4:0:0", vyn::ServiceRunning, vyn::ServiceControlPause, vyn::ErrorInvalidServiceControl},
    {"ContinueNotAccepted", "4:0:0", vyn::ServiceRunning, vyn::ServiceControlContinue, vyn::ErrorInvalidServiceControl},
    {"ParameterChangeNotAccepted", "4:0:0", vyn::ServiceRunning, 6, vyn::ErrorInvalidServiceControl},
    {"UserDefinedGoesToTheService", "4:0:0", vyn::ServiceRunning, 200, vyn::ErrorSuccess},
    {"InterrogateWhileStarting", "2:1:60000", vyn::ServiceStartPending, vyn::ServiceControlInterrogate,
     vyn::ErrorSuccess},
    {"StopAccepted", "4:0:0", vyn::ServiceRunning, vyn::ServiceControlStop, vyn::ErrorSuccess},
};

class ServiceManagerControlTest : public ServiceManagerTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ServiceManagerControlTest, AnsweredWithThePlatformsCodeAndTheStatus)
{
    const ControlCase& control = GetParam();
    createService("Scripted", "\"" SCRIPTED_SERVICE_EXE "\" " + std::string(control.script));
    vyn::ScHandle service = vyn::openService(manager_, "Scripted", vyn::ServiceAllAccess);
    ASSERT_TRUE(vyn::startService(service));
    ASSERT_TRUE(waitForState("Scripted", control.state));

    vyn::ServiceStatusRecord status;
    status.currentState = 0;
    EXPECT_EQ(vyn::controlService(service, control.control, status), control.error == vyn::ErrorSuccess);
    EXPECT_EQ(vyn::getLastError(), control.error);
    EXPECT_EQ(status.currentState, control.state);
}

INSTANTIATE_TEST_SUITE_P(Controls, ServiceManagerControlTest, ::testing::ValuesIn(ControlCases),
                         [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

// One control in flight per service: the scripted service never reports a status after a
// user-defined control, so every control after it is refused (1061) with the status, an
// interrogate excepted, which the daemon answers itself.
TEST_F(ServiceManagerTest, AControlInFlightHoldsTheNextUntilTheServiceReports)
{
    createService("Scripted", "\"" SCRIPTED_SERVICE_EXE "\" 4:0:0");
    vyn::ScHandle service = vyn::openService(manager_, "Scripted", vyn::ServiceAllAccess);
    ASSERT_TRUE(vyn::startService(service));
    ASSERT_TRUE(waitForState("Scripted", vyn::ServiceRunning));

    vyn::ServiceStatusRecord status;
    EXPECT_TRUE(vyn::controlService(service, 200, status));
    for (const std::uint32_t next : {201u, std::uint32_t(vyn::ServiceControlStop)}) {
        status.currentState = 0;
        EXPECT_FALSE(vyn::controlService(service, next, status)) << next;
        EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceCannotAcceptControl) << next;
        EXPECT_EQ(status.currentState, vyn::ServiceRunning) << next;
    }
    status.currentState = 0;
    EXPECT_TRUE(vyn::controlService(service, vyn::ServiceControlInterrogate, status));
    EXPECT_EQ(status.currentState, vyn::ServiceRunning);
}

TEST_F(ServiceManagerTest, SecondDaemonOrUnreadableDatabaseRefusesToServe)
{
    createService("TickA", tickCommand());
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir_ + "directory.db")));
    const struct {
        QString socket;
        QString database;
        std::string error;
    } refusals[] = {
        // The daemon that listens keeps its socket.
        {QString::fromStdString(dir_ + "scm.sock"), QString::fromStdString(dir_ + "other.db"),
         "vynscm: cannot listen on " + dir_ + "scm.sock: another service manager listens there\n"},
        // Starting empty would lose the services at the next save.
        {QString::fromStdString(dir_ + "other.sock"), QString::fromStdString(dir_ + "directory.db"),
         "vynscm: cannot read the services database: " + dir_ + "directory.db: Is a directory\n"},
    };
    for (const auto& refusal : refusals) {
        const ProgramResult result = run({VYNSCM_EXE, "serve", "--socket", refusal.socket, "--db", refusal.database});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, refusal.error);
    }
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA STOPPED\n");
}

class StartTimeoutTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        stopDaemon();
        startDaemon({"--start-timeout", "2"});
    }
};

TEST_F(StartTimeoutTest, ProcessThatNeverConnectsIsRefusedAndEnded)
{
    const std::string program = dir_ + "silent";
    ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(program)));
    createService("Silent", program + " 60");
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    vyn::ScHandle service = vyn::openService(manager, "Silent", vyn::ServiceStart);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceRequestTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(waitForState("Silent", vyn::ServiceStopped, 5000));
    EXPECT_TRUE(waitUntil([&] { return processesOf(program).empty(); }, 5000));
}

TEST_F(StartTimeoutTest, MissingProgramCannotStart)
{
    createService("Missing", "/nonexistent/program");
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    vyn::ScHandle service = vyn::openService(manager, "Missing", vyn::ServiceStart);
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorFileNotFound);
}

}  // namespace
