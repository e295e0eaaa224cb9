#pragma once
#include "scm/client/ServiceTypes.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The value of a field ("Uid", "Groups", "CapEff", ...) of a process's /proc/<pid>/status, with
// the tabs between its parts turned into blanks; empty when the process or the field is not there.
std::string processStatusField(int pid, const std::string& field);

// A private vynscm daemon per test: its own socket, database, event log file and the daemon's
// standard error in a temporary directory, found by the test and its child processes through
// the environment. The directory belongs to the administrators' group and is group-writable
// (set-group-ID, as the installed settings and log directories are), so a host that runs as
// the services' account writes its log and event log there; others may enter it to reach the
// copied programs and the socket.
class ServiceManagerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A descriptor limit (RLIMIT_NOFILE) above 0 is set on the daemon instead of the test's;
    // program is the daemon's executable, the build's unless given.
    void startDaemon(const QStringList& extraArguments = {}, int descriptorLimit = 0, const std::string& program = {});
    // The daemon's environment, which it hands on to the service processes it starts.
    virtual QProcessEnvironment daemonEnvironment() const;
    void stopDaemon();

    // Runs a program to its end; asNobody runs it as the user "nobody".
    ProgramResult run(const QStringList& command, bool asNobody = false);

    // Registers a service for demand start with the given command, under the account (empty:
    // the local system account).
    void createService(const std::string& name, const std::string& command, const std::string& account = "");
    vyn::ServiceStatusRecord query(const std::string& name);
    bool waitForState(const std::string& name, std::uint32_t state, int timeoutMs = 20000);
    std::string eventLog() const;
    // What the daemon and the service processes wrote on standard error (shown again when the
    // test ends).
    std::string daemonErrors() const;

    QTemporaryDir temporary_;
    std::string dir_;  // with trailing separator
    // This test's own copies of the framework's test host and of the scripted service process,
    // so that its processes are told apart.
    std::string tickHost_;
    std::string scriptedService_;
    std::unique_ptr<QProcess> daemon_;
};
