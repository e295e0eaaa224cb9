// The service manager's answers to bad requests and its start timeout.
#include "platform/service/ServiceManager.h"

#include "platform/service/ServiceErrors.h"
#include "tests/support/ServiceManagerFixture.h"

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
        vyn::closeServiceHandle(manager_);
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
    vyn::closeServiceHandle(service);
}

TEST_F(ServiceManagerTest, HandleWithoutTheRightIsRefused)
{
    createService("TickA", tickCommand());
    vyn::ScHandle service = vyn::openService(manager_, "TickA", vyn::ServiceQueryStatus);
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorAccessDenied);
    vyn::closeServiceHandle(service);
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
    // The answer carries the first status the service reported, or a later one when the
    // service got there first.
    EXPECT_TRUE(started.out.find("STATE: 2 START_PENDING") != std::string::npos ||
                started.out.find("STATE: 4 RUNNING") != std::string::npos)
        << started.out;
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA RUNNING\n");
    EXPECT_EQ(run({VYNSCM_EXE, "pause", "TickA"}).exitCode, 0);
    EXPECT_TRUE(waitForState("TickA", vyn::ServicePaused));
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "TickA PAUSED\n");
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
    vyn::closeServiceHandle(service);
    vyn::closeServiceHandle(manager);
}

TEST_F(StartTimeoutTest, MissingProgramCannotStart)
{
    createService("Missing", "/nonexistent/program");
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    vyn::ScHandle service = vyn::openService(manager, "Missing", vyn::ServiceStart);
    EXPECT_FALSE(vyn::startService(service));
    EXPECT_EQ(vyn::getLastError(), vyn::ErrorFileNotFound);
    vyn::closeServiceHandle(service);
    vyn::closeServiceHandle(manager);
}

}  // namespace
