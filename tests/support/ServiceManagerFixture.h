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

// A private vynscm daemon per test: its own socket, database and event log file in a
// temporary directory, found by the test and its child processes through the environment.
class ServiceManagerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A descriptor limit (RLIMIT_NOFILE) above 0 is set on the daemon instead of the test's.
    void startDaemon(const QStringList& extraArguments = {}, int descriptorLimit = 0);
    // The daemon's environment, which it hands on to the service processes it starts.
    virtual QProcessEnvironment daemonEnvironment() const;
    void stopDaemon();

    // Runs a program to its end; asNobody runs it as the user "nobody".
    ProgramResult run(const QStringList& command, bool asNobody = false);

    // Registers a service for demand start with the given command.
    void createService(const std::string& name, const std::string& command);
    vyn::ServiceStatusRecord query(const std::string& name);
    bool waitForState(const std::string& name, std::uint32_t state, int timeoutMs = 20000);
    std::string eventLog() const;

    QTemporaryDir temporary_;
    std::string dir_;  // with trailing separator
    // This test's own copy of the framework's test host, so that its processes are told apart.
    std::string tickHost_;
    std::unique_ptr<QProcess> daemon_;
};
