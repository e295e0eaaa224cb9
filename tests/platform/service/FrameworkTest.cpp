// The service framework in a real process: control threads, pause, stop during a tick,
// errors of handlers.
#include "scm/client/ServiceManager.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QString>

namespace {

class FrameworkTest : public ServiceManagerFixture {
protected:
    void registerTickHost(const std::string& options)
    {
        const std::string command = "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log " + options;
        createService("TickA", command);
        createService("TickB", command);
    }

    bool control(const std::string& name, std::uint32_t code)
    {
        vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
        vyn::ScHandle service = vyn::openService(manager, name, vyn::ServiceAllAccess);
        vyn::ServiceStatusRecord status;
        const bool done = code == 0 ? vyn::startService(service) : vyn::controlService(service, code, status);
        return done;
    }
    bool start(const std::string& name) { return control(name, 0); }

    int count(const std::string& line) const
    {
        return QString::fromStdString(readAll(dir_ + "ticks.log")).count(QString::fromStdString(line + "\n"));
    }
};

TEST_F(FrameworkTest, StopDuringALongTickReportsStoppedAtOnceAndTheProcessEndsAfterTheTick)
{
    registerTickHost("--interval-ms 100 --tick-ms 3000");
    ASSERT_TRUE(start("TickA"));
    ASSERT_TRUE(start("TickB"));
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    ASSERT_TRUE(waitForState("TickB", vyn::ServiceRunning));
    ASSERT_TRUE(waitUntil([&] { return count("TickA begin") + count("TickB begin") > 0; }, 5000));
    const int endsBefore = count("TickA end") + count("TickB end");

    ASSERT_TRUE(control("TickA", vyn::ServiceControlStop));
    ASSERT_TRUE(control("TickB", vyn::ServiceControlStop));
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceStopped, 1000));
    EXPECT_TRUE(waitForState("TickB", vyn::ServiceStopped, 1000));
    // The tick is still running, and so is the process.
    EXPECT_EQ(count("TickA end") + count("TickB end"), endsBefore);
    EXPECT_EQ(processesOf(tickHost_).size(), 1u);

    EXPECT_TRUE(waitUntil([&] { return processesOf(tickHost_).empty(); }, 10000));
    const std::string log = readAll(dir_ + "ticks.log");
    EXPECT_EQ(log.substr(log.size() - 4), "end\n");
    EXPECT_EQ(count("TickA begin") + count("TickB begin"), count("TickA end") + count("TickB end"));
}

TEST_F(FrameworkTest, PauseKeepsTheTimersFiringAndStopStillWorks)
{
    registerTickHost("--interval-ms 100");
    ASSERT_TRUE(start("TickA"));
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    ASSERT_TRUE(control("TickA", vyn::ServiceControlPause));
    ASSERT_TRUE(waitForState("TickA", vyn::ServicePaused));
    const int ticks = count("TickA end");
    EXPECT_TRUE(waitUntil([&] { return count("TickA end") >= ticks + 3; }, 5000));

    ASSERT_TRUE(control("TickA", vyn::ServiceControlContinue));
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    ASSERT_TRUE(control("TickA", vyn::ServiceControlPause));
    ASSERT_TRUE(waitForState("TickA", vyn::ServicePaused));
    // A paused service's control thread is resumed for the stop.
    ASSERT_TRUE(control("TickA", vyn::ServiceControlStop));
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceStopped));
    EXPECT_TRUE(waitUntil([&] { return processesOf(tickHost_).empty(); }, 10000));
}

TEST_F(FrameworkTest, ServiceStartsAgainInTheSameProcess)
{
    registerTickHost("--interval-ms 100");
    ASSERT_TRUE(start("TickA"));
    ASSERT_TRUE(start("TickB"));
    ASSERT_TRUE(waitForState("TickB", vyn::ServiceRunning));
    const std::vector<int> process = processesOf(tickHost_);
    ASSERT_EQ(process.size(), 1u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
        ASSERT_TRUE(control("TickA", vyn::ServiceControlStop));
        ASSERT_TRUE(waitForState("TickA", vyn::ServiceStopped));
        ASSERT_TRUE(start("TickA"));
    }
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    const int ticks = count("TickA end");
    EXPECT_TRUE(waitUntil([&] { return count("TickA end") > ticks; }, 5000));
    EXPECT_EQ(processesOf(tickHost_), process);
}

TEST_F(FrameworkTest, ErrorInTheStartHandlerIsLoggedAndTheServiceStops)
{
    registerTickHost("--fail-start");
    ASSERT_TRUE(start("TickA"));
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceStopped));
    EXPECT_TRUE(waitUntil([&] { return processesOf(tickHost_).empty(); }, 10000));
    EXPECT_EQ(eventLog(), "TickA: Service failed on start: refused to start\n");
}

TEST_F(FrameworkTest, ErrorInACustomControlIsLoggedAndTheStateReportedAgain)
{
    registerTickHost("--fail-custom");
    ASSERT_TRUE(start("TickB"));
    ASSERT_TRUE(waitForState("TickB", vyn::ServiceRunning));
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
    vyn::ScHandle service = vyn::openService(manager, "TickB", vyn::ServiceUserDefinedControl);
    vyn::ServiceStatusRecord status;
    EXPECT_TRUE(vyn::controlService(service, 200, status));
    EXPECT_TRUE(waitUntil([&] { return !eventLog().empty(); }, 5000));
    EXPECT_EQ(eventLog(), "TickB: Service failed in custom message(200): custom refused\n");
    EXPECT_EQ(query("TickB").currentState, vyn::ServiceRunning);
}

// The manager relays a service's next control once the service has reported a status after the
// last one: every control the framework takes ends with a report, so each next one is taken as
// soon as the one before it is done, well within the time the manager would wait otherwise.
TEST_F(FrameworkTest, EveryControlIsFollowedByAStatusSoTheNextIsTaken)
{
    registerTickHost("--interval-ms 100");
    ASSERT_TRUE(start("TickA"));
    ASSERT_TRUE(waitForState("TickA", vyn::ServiceRunning));
    for (const std::uint32_t code :
         {200u, 201u, std::uint32_t(vyn::ServiceControlPause), 202u, std::uint32_t(vyn::ServiceControlContinue), 203u,
          std::uint32_t(vyn::ServiceControlStop)})
        EXPECT_TRUE(waitUntil([&] { return control("TickA", code); }, 5000)) << code;
    EXPECT_TRUE(waitForState("TickA", vyn::ServiceStopped));
    EXPECT_EQ(eventLog(), "");
}

}  // namespace
