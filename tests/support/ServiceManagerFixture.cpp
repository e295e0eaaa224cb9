#include "tests/support/ServiceManagerFixture.h"

#include "platform/Administrators.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

void ServiceManagerFixture::SetUp()
{
    ASSERT_TRUE(temporary_.isValid());
    dir_ = temporary_.path().toStdString() + "/";
    const std::optional<gid_t> administrators = vyn::administratorsGroupId();
    ASSERT_TRUE(administrators) << "no group " << vyn::AdministratorsGroup;
    ASSERT_EQ(::chown(dir_.c_str(), 0, *administrators), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    tickHost_ = dir_ + "TickHost";
    ASSERT_TRUE(QFile::copy(TICK_HOST_EXE, QString::fromStdString(tickHost_)));
    scriptedService_ = dir_ + "ScriptedService";
    ASSERT_TRUE(QFile::copy(SCRIPTED_SERVICE_EXE, QString::fromStdString(scriptedService_)));
    ::setenv("VYNSCM_SOCKET", (dir_ + "scm.sock").c_str(), 1);
    ::setenv("VYN_EVENTLOG_FILE", (dir_ + "events.log").c_str(), 1);
    startDaemon();
}

void ServiceManagerFixture::TearDown()
{
    stopDaemon();
    if (const std::string errors = daemonErrors(); !errors.empty())
        std::cerr << "The service manager's standard error:\n" << errors;
}

void ServiceManagerFixture::startDaemon(const QStringList& extraArguments, int descriptorLimit,
                                        const std::string& program)
{
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    daemon_->setStandardErrorFile(QString::fromStdString(dir_ + "daemon.err"), QIODevice::Append);
    daemon_->setProcessEnvironment(daemonEnvironment());
    if (descriptorLimit > 0)
        daemon_->setChildProcessModifier([descriptorLimit] {
            const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    daemon_->start(program.empty() ? QString(VYNSCM_EXE) : QString::fromStdString(program),
                   QStringList{"serve", "--socket", QString::fromStdString(dir_ + "scm.sock"), "--db",
                               QString::fromStdString(dir_ + "services.db")} +
                       extraArguments);
    ASSERT_TRUE(daemon_->waitForStarted());
    ASSERT_TRUE(waitUntil([] { return vyn::openSCManager("", vyn::ScManagerConnect) != nullptr; }, 10000));
}

QProcessEnvironment ServiceManagerFixture::daemonEnvironment() const
{
    return QProcessEnvironment::systemEnvironment();
}

void ServiceManagerFixture::stopDaemon()
{
    if (!daemon_)
        return;
    daemon_->terminate();
    if (!daemon_->waitForFinished(30000))
        daemon_->kill();
    daemon_->waitForFinished();
    daemon_.reset();
}

ProgramResult ServiceManagerFixture::run(const QStringList& command, bool asNobody)
{
    QStringList arguments = command;
    if (asNobody)
        arguments = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"} + arguments;
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    ProgramResult result;
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

void ServiceManagerFixture::createService(const std::string& name, const std::string& command,
                                          const std::string& account)
{
    vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    vyn::ScHandle service =
        vyn::createService(manager, name, name, vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                           vyn::ServiceDemandStart, vyn::ServiceErrorNormal, command, account);
    ASSERT_NE(service, nullptr) << vyn::getLastError();
}

vyn::ServiceStatusRecord ServiceManagerFixture::query(const std::string& name)
{
    vyn::ServiceStatusRecord status;
    status.currentState = 0;
    if (const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect))
        if (const vyn::ScHandle service = vyn::openService(manager, name, vyn::ServiceQueryStatus))
            vyn::queryServiceStatus(service, status);
    return status;
}

bool ServiceManagerFixture::waitForState(const std::string& name, std::uint32_t state, int timeoutMs)
{
    return waitUntil([&] { return query(name).currentState == state; }, timeoutMs);
}

std::string ServiceManagerFixture::eventLog() const { return readAll(dir_ + "events.log"); }

std::string ServiceManagerFixture::daemonErrors() const { return readAll(dir_ + "daemon.err"); }

std::string processStatusField(int pid, const std::string& field)
{
    std::istringstream status(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) {
            std::string value = line.substr(field.size() + 1);
            std::replace(value.begin(), value.end(), '\t', ' ');
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(' ') + 1);
            return value;
        }
    return {};
}
