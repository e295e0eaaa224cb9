// The guard check in virtual time: alignment, the stale rule and what a stale result does.
#include "core/guard/VynGrd.h"
#include "platform/Clock.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramPaths.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestIntervals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

using namespace vyn;

namespace {

// Records what the check asks of the mail and of the service manager.
class RecordingGuard : public TVynGuard {
public:
    void SendMail(const std::string& subject, const std::string& body) override
    {
        calls.push_back("SendMail " + subject + " | " + body + " | " + MailHost + " " + MailTo);
    }
    bool StartSrv(const std::string& machine, const std::string& service) override
    {
        calls.push_back("StartSrv [" + machine + "] " + service);
        return true;
    }
    bool StopSrv(const std::string& machine, const std::string& service) override
    {
        calls.push_back("StopSrv [" + machine + "] " + service);
        return true;
    }
    std::vector<std::string> calls;
};

// A guard whose mail cannot reach a server.
class UnreachableMailGuard : public RecordingGuard {
public:
    void SendMail(const std::string& subject, const std::string& body) override
    {
        RecordingGuard::SendMail(subject, body);
        TVynGuard::SendMail(subject, body);
    }
};

const QDate Today(2024, 3, 14);

class GuardCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eventLog_ = directory_.file("events.log");
        ::setenv("VYN_EVENTLOG_FILE", eventLog_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VYN_EVENTLOG_FILE"); }

    // Starts the guard (as its start handler does) at the given moment of Today.
    void start(TVynGuard& guard, const QTime& at)
    {
        clock_.emplace(QDateTime(Today, at));
        IniFile = directory_.file("Vyn.ini");
        bool started = false;
        guard.ServiceStart(started);
        ASSERT_TRUE(started);
    }

    void writeSettings(const std::vector<std::pair<std::string, std::string>>& sets, const std::string& host = "",
                       const std::string& to = "")
    {
        vyn::PrivateProfile settings(directory_.file("Vyn.ini"));
        for (const auto& [key, value] : sets)
            settings.writeString("Sets", key, value);
        settings.writeString("Mail", "Host", host);
        settings.writeString("Mail", "Mail", to);
    }

    std::string eventLog() const
    {
        std::ifstream file(eventLog_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static std::string date(int daysFromToday) { return vyn::shortDateText(Today.addDays(daysFromToday)); }

    ScratchDir directory_;
    std::string eventLog_;
    std::optional<vyn::VirtualTime> clock_;
};

const std::vector<std::string> StartOnly{"StartSrv [] VynServ"};

std::vector<std::string> alertAt(const std::string& moment)
{
    return {"StartSrv [] VynServ", "SendMail Backup is wrong!!! | " + moment + " | smtp.example.org admin@example.org",
            "StopSrv [] VynServ", "StartSrv [] VynServ"};
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sets;
    bool alert;
};

TEST_F(GuardCheckTest, StaleRuleAtTheGuardHour)
{
    const std::vector<Case> cases{
        {"yesterday", {{"GuardHour", "1"}, {"LastDate", date(-1)}}, false},
        {"today", {{"GuardHour", "1"}, {"LastDate", date(0)}}, false},
        {"tomorrow", {{"GuardHour", "1"}, {"LastDate", date(1)}}, false},
        {"two days ago", {{"GuardHour", "1"}, {"LastDate", date(-2)}}, true},
        {"two days ahead", {{"GuardHour", "1"}, {"LastDate", date(2)}}, true},
        {"other hour", {{"GuardHour", "2"}, {"LastDate", date(-2)}}, false},
        {"guard hour missing counts as 1", {{"LastDate", date(-5)}}, true},
        {"guard hour not a number counts as 1", {{"GuardHour", "one"}, {"LastDate", date(-5)}}, true},
        {"guard hour 24 never matches", {{"GuardHour", "24"}, {"LastDate", date(-5)}}, false},
        {"last date missing", {{"GuardHour", "1"}}, true},
        {"last date not a date", {{"GuardHour", "1"}, {"LastDate", "yesterday"}}, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::remove(directory_.file("Vyn.ini").c_str());
        writeSettings(item.sets, "smtp.example.org", "admin@example.org");
        RecordingGuard guard;
        start(guard, QTime(0, 59, 30));
        clock_->advance(MinuteMs);  // 01:00:30, aligns and checks hour 1
        const std::string moment = vyn::shortDateText(Today) + " " + vyn::longTimeText(QTime(1, 0, 30));
        EXPECT_EQ(guard.calls, item.alert ? alertAt(moment) : StartOnly);
        EXPECT_EQ(guard.MailHost, "smtp.example.org");
        EXPECT_EQ(guard.MailTo, "admin@example.org");
        guard.TimMail.setEnabled(false);
        clock_.reset();
    }
    EXPECT_EQ(eventLog(), "");
}

TEST_F(GuardCheckTest, TicksDoNothingUntilTheTopOfTheHourThenCheckHourly)
{
    writeSettings({{"GuardHour", "11"}, {"LastDate", date(-3)}}, "smtp.example.org", "admin@example.org");
    RecordingGuard guard;
    start(guard, QTime(10, 0, 20));
    clock_->advance(59 * MinuteMs);  // 10:59:20
    EXPECT_EQ(guard.calls, StartOnly);
    EXPECT_EQ(guard.TimMail.interval(), UnalignedIntervalMs);
    clock_->advance(MinuteMs);  // 11:00:20
    EXPECT_EQ(guard.calls, alertAt(vyn::shortDateText(Today) + " " + vyn::longTimeText(QTime(11, 0, 20))));
    EXPECT_EQ(guard.TimMail.interval(), HourlyIntervalMs);
    clock_->advance(HourMs);  // 12:00:20, another hour
    EXPECT_EQ(guard.calls.size(), 4u);
}

TEST_F(GuardCheckTest, MissingSettingsFileRestartsEveryHourWithoutMailSettings)
{
    RecordingGuard guard;
    start(guard, QTime(14, 59, 0));
    clock_->advance(MinuteMs + 3 * HourMs);  // 15:00, 16:00, 17:00, 18:00
    std::vector<std::string> expected = StartOnly;
    for (int hour = 15; hour <= 18; ++hour) {
        expected.push_back("SendMail Backup is wrong!!! | " + vyn::shortDateText(Today) + " " +
                           vyn::longTimeText(QTime(hour, 0)) + " |  ");
        expected.push_back("StopSrv [] VynServ");
        expected.push_back("StartSrv [] VynServ");
    }
    EXPECT_EQ(guard.calls, expected);
}

TEST_F(GuardCheckTest, SettingsFileDeletedMailsTheLastHostRead)
{
    writeSettings({{"GuardHour", "3"}}, "smtp.example.org", "admin@example.org");
    RecordingGuard guard;
    start(guard, QTime(0, 59, 0));
    clock_->advance(MinuteMs);  // 01:00, not the guard hour
    EXPECT_EQ(guard.calls, StartOnly);
    std::remove(directory_.file("Vyn.ini").c_str());
    clock_->advance(HourMs);
    ASSERT_EQ(guard.calls.size(), 4u);
    EXPECT_NE(guard.calls[1].find("| smtp.example.org admin@example.org"), std::string::npos) << guard.calls[1];
}

TEST_F(GuardCheckTest, GuardHourOutOfRangeIsAnEventLogErrorAndNothingIsDone)
{
    for (const std::string hour : {"-1", "65536"}) {
        std::remove(eventLog_.c_str());
        writeSettings({{"GuardHour", hour}, {"LastDate", date(-5)}}, "smtp.example.org", "admin@example.org");
        RecordingGuard guard;
        start(guard, QTime(0, 59, 30));
        clock_->advance(MinuteMs + HourMs);
        EXPECT_EQ(guard.calls, StartOnly) << hour;
        // One entry per hourly check, under the program's file name.
        EXPECT_EQ(eventLog(), "guard_test: Range check error\nguard_test: Range check error\n") << hour;
        guard.TimMail.setEnabled(false);
        clock_.reset();
    }
}

TEST_F(GuardCheckTest, UnreachableMailEndsTheCheckBeforeTheRestart)
{
    // Nothing listens on port 1 of the loopback address.
    writeSettings({{"GuardHour", "1"}, {"LastDate", date(-2)}}, "127.0.0.1:1", "admin@example.org");
    UnreachableMailGuard guard;
    start(guard, QTime(0, 59, 30));
    clock_->advance(MinuteMs);
    ASSERT_EQ(guard.calls.size(), 2u);
    EXPECT_EQ(guard.calls[1].rfind("SendMail", 0), 0u);
    const std::string log = eventLog();
    EXPECT_EQ(log.rfind("guard_test: ", 0), 0u) << log;
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(GuardCheckTest, AMailSettingWithALineBreakIsLoggedAndTheRestartGoesOn)
{
    // A carriage return inside a value survives the settings file's line reading.
    writeAll(directory_.file("Vyn.ini"), "[Sets]\r\nGuardHour=1\r\nLastDate=" + date(-2) +
                                             "\r\n[Mail]\r\nHost=smtp.example.org\rRCPT TO:<x@y>\r\n"
                                             "Mail=admin@example.org\r\n");
    UnreachableMailGuard guard;
    start(guard, QTime(0, 59, 30));
    clock_->advance(MinuteMs);
    ASSERT_EQ(guard.calls.size(), 4u);
    EXPECT_EQ(guard.calls[2], "StopSrv [] VynServ");
    EXPECT_EQ(guard.calls[3], "StartSrv [] VynServ");
    EXPECT_EQ(eventLog(), "guard_test: The mail host \"smtp.example.org\" contains a line break; no mail was sent\n");
}

TEST_F(GuardCheckTest, EmptyMailSettingsSendNothingButStillRestart)
{
    writeSettings({{"GuardHour", "1"}, {"LastDate", date(-2)}}, "smtp.example.org", "");
    UnreachableMailGuard guard;
    start(guard, QTime(0, 59, 30));
    clock_->advance(MinuteMs);
    EXPECT_EQ(guard.calls.size(), 4u);
    EXPECT_EQ(eventLog(), "");
}

TEST_F(GuardCheckTest, StoppedAndStartedAgainTheFirstCheckComesAnHourAfterTheStart)
{
    writeSettings({{"GuardHour", "1"}, {"LastDate", date(-1)}});
    RecordingGuard guard;
    start(guard, QTime(0, 59, 30));
    clock_->advance(MinuteMs);  // aligned at 01:00:30
    bool stopped = false;
    guard.ServiceStop(stopped);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(guard.TimMail.isEnabled());
    clock_->advance(15 * MinuteMs);  // 01:15:30
    writeSettings({{"GuardHour", "2"}, {"LastDate", date(-2)}});
    bool started = false;
    guard.ServiceStart(started);
    clock_->advance(HourMs - 1000);  // 02:15:29
    EXPECT_EQ(guard.calls.size(), 2u);
    clock_->advance(1000);  // 02:15:30: checks hour 2 at minute 15
    EXPECT_EQ(guard.calls.size(), 5u);
}

TEST_F(GuardCheckTest, CreationSetsTheSettingsPathBesideTheProgram)
{
    IniFile.clear();
    RecordingGuard guard;
    EXPECT_EQ(IniFile, vyn::executableDirectory() + "Vyn.ini");
    EXPECT_EQ(VynGuard, &guard);
    EXPECT_EQ(guard.name(), "VynGuard");
    EXPECT_EQ(guard.displayName(), "VynGuard");
}

}  // namespace
