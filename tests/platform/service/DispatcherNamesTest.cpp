// The dispatcher and the service application of a real service process, spoken to by a stand-in
// manager on a socket of the test's: the names of START and CONTROL lines are taken as every
// party takes them (scm/client/ServiceNames.h). A spelling that only Unicode's case folding
// makes the name of a service of the process (a Kelvin sign for "k") starts nothing and reaches
// no service; ASCII letters in any case reach the service; and every control is answered with a
// status.
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {

// "TicKA" with the Kelvin sign, U+212A, which Unicode folds to "k".
const std::string KelvinTickA = "Tic\xE2\x84\xAA"
                                "A";

class DispatcherNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = scratch_.file("manager.sock");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener_);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_.get(), 1), 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VYNSCM_SOCKET", QString::fromStdString(path));
        environment.insert("VYNSCM_TOKEN", "stand-in");
        environment.insert("VYN_EVENTLOG_FILE", QString::fromStdString(scratch_.file("events.log")));
        host_.setProcessEnvironment(environment);
        host_.start(TICK_HOST_EXE, {"--log", QString::fromStdString(scratch_.file("ticks.log"))});
        ASSERT_TRUE(host_.waitForStarted());

        pollfd waiting{listener_.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
        dispatcher_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(dispatcher_);
        const timeval bound{10, 0};
        ASSERT_EQ(::setsockopt(dispatcher_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
        const std::vector<std::string> dispatch = vyn::decodeLine(readLine(dispatcher_.get()));
        ASSERT_EQ(dispatch, (std::vector<std::string>{"DISPATCH", "stand-in", "TickA", "TickB"}));
        send({"OK"});
    }
    void TearDown() override
    {
        send({"EXIT"});
        EXPECT_TRUE(host_.waitForFinished(10000));
        EXPECT_EQ(host_.exitCode(), 0);
    }

    void send(const std::vector<std::string>& fields)
    {
        ASSERT_TRUE(vyn::sendAll(dispatcher_.get(), vyn::encodeLine(fields)));
    }

    // The next status line: the name it gives, its state and its exit code; empty when none came.
    std::string nextStatus()
    {
        const std::vector<std::string> fields = vyn::decodeLine(readLine(dispatcher_.get()));
        vyn::ServiceStatusRecord status;
        if (fields.size() < 2 || fields[0] != "STATUS" || !vyn::parseStatusFields(fields, 2, status))
            return {};
        return fields[1] + " " + std::to_string(status.currentState) + " " + std::to_string(status.win32ExitCode);
    }

    // Reads status lines until the service has reached the state; false when none came.
    bool reaches(const std::string& expected)
    {
        for (std::string status = nextStatus(); !status.empty(); status = nextStatus())
            if (status == expected)
                return true;
        return false;
    }

    ScratchDir scratch_;
    vyn::FileDescriptor listener_;
    vyn::FileDescriptor dispatcher_;
    QProcess host_;
};

TEST_F(DispatcherNamesTest, OnlyASCIICaseFoldingMakesTwoNamesOne)
{
    // Not a service of this process: stopped at once, with the name as it came.
    send({"START", KelvinTickA});
    EXPECT_EQ(nextStatus(), KelvinTickA + " 1 " + std::to_string(vyn::ErrorServiceDoesNotExist));

    send({"START", "TICKA"});
    // The module reports under its own spelling.
    EXPECT_TRUE(reaches("TickA 4 0"));

    // A pause under the other spelling reaches no service; the user-defined control after it is
    // answered with the service's unchanged state.
    send({"CONTROL", KelvinTickA, std::to_string(vyn::ServiceControlPause)});
    send({"CONTROL", "ticka", "200"});
    EXPECT_EQ(nextStatus(), "TickA 4 0");

    send({"CONTROL", "tickA", std::to_string(vyn::ServiceControlStop)});
    EXPECT_EQ(nextStatus(), "TickA 3 0");
    EXPECT_TRUE(reaches("TickA 1 0"));
    EXPECT_EQ(readAll(scratch_.file("events.log")), "");
}

}  // namespace
