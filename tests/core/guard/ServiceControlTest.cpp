// StartSrv and StopSrv of the guard module against a real service manager.
#include "core/guard/VynGrd.h"
#include "tests/support/ServiceManagerFixture.h"

#include <chrono>

using namespace vyn;

namespace {

class ServiceControlTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        createService("TickA", "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log");
    }
    void scripted(const std::string& steps) { createService("Scripted", "\"" SCRIPTED_SERVICE_EXE "\" " + steps); }

    TVynGuard guard_;
};

TEST_F(ServiceControlTest, StartsAndStopsAServiceAndWaitsForIt)
{
    EXPECT_TRUE(guard_.StartSrv("", "TickA"));
    EXPECT_EQ(query("TickA").currentState, vyn::ServiceRunning);
    EXPECT_TRUE(guard_.StopSrv("", "TickA"));
    EXPECT_EQ(query("TickA").currentState, vyn::ServiceStopped);
}

TEST_F(ServiceControlTest, StartingARunningServiceIsFalse)
{
    ASSERT_TRUE(guard_.StartSrv("", "TickA"));
    EXPECT_FALSE(guard_.StartSrv("", "TickA"));
    EXPECT_EQ(query("TickA").currentState, vyn::ServiceRunning);
}

TEST_F(ServiceControlTest, StoppingAStoppedServiceIsTrueFromTheStatusTheManagerFilledIn)
{
    EXPECT_TRUE(guard_.StopSrv("", "TickA"));
}

TEST_F(ServiceControlTest, UnknownServiceOrOtherMachineIsFalse)
{
    EXPECT_FALSE(guard_.StartSrv("", "NoSuchService"));
    EXPECT_FALSE(guard_.StopSrv("", "NoSuchService"));
    EXPECT_FALSE(guard_.StartSrv("otherhost", "TickA"));
    EXPECT_FALSE(guard_.StopSrv("otherhost", "TickA"));
    EXPECT_EQ(query("TickA").currentState, vyn::ServiceStopped);
}

TEST_F(ServiceControlTest, RisingCheckpointsAreFollowedUntilRunning)
{
    scripted("2:1:300 2:2:300 2:3:300 4:0:0");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(guard_.StartSrv("", "Scripted"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(guard_.StopSrv("", "Scripted"));
}

TEST_F(ServiceControlTest, CheckpointThatDropsEndsTheWaitAtOnce)
{
    // The start fails: the service leaves the pending state for stopped with checkpoint 0.
    scripted("2:1:200 2:2:200 1:0:0");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(guard_.StartSrv("", "Scripted"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(query("Scripted").currentState, vyn::ServiceStopped);
}

}  // namespace
