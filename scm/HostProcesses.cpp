#include "scm/HostProcesses.h"

#include "scm/Bounds.h"
#include "scm/Connection.h"
#include "scm/RegistrationRights.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace vyn {

namespace {

std::string newToken()
{
    std::string token;
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    return token;
}

}  // namespace

HostProcesses::HostProcesses(ServiceRegistry& registry, std::string socketPath, int startTimeoutMs)
    : registry_(registry), socketPath_(std::move(socketPath)), startTimeoutMs_(startTimeoutMs)
{}

HostProcesses::~HostProcesses()
{
    for (auto& host : hosts_) {
        host->process->disconnect();
        host->process->kill();
        host->process->waitForFinished(5000);
    }
}

std::uint32_t HostProcesses::start(ServiceRegistry::Service& service, Connection* client)
{
    const std::string name = service.config.name;
    const std::optional<Account> account = lookUpServiceAccount(service.config.serviceStartName);
    if (!account) {
        std::cerr << "vynscm: cannot start " << name << ": its account "
                  << registeredAccountName(service.config.serviceStartName) << " does not exist" << std::endl;
        return ErrorInvalidServiceAccount;
    }
    Host* host = nullptr;
    for (auto& candidate : hosts_)
        if (candidate->command == service.config.binaryPathName && candidate->account == account->name &&
            !candidate->exiting)
            host = candidate.get();
    if (!host) {
        std::uint32_t error = ErrorSuccess;
        host = spawn(service.config.binaryPathName, *account, name, error);
        if (!host)
            return error;
    }
    host->services.insert(name);
    ServiceStatusRecord starting;
    starting.serviceType = service.config.serviceType;
    starting.currentState = ServiceStartPending;
    starting.waitHint = 2000;
    service.setStatus(starting);

    auto pending = std::make_unique<PendingStart>();
    pending->service = name;
    pending->client = client;
    if (client)
        client->hold();
    pending->deadline = new QTimer(this);
    pending->deadline->setSingleShot(true);
    PendingStart* raw = pending.get();
    connect(pending->deadline, &QTimer::timeout, this, [this, raw] { startTimedOut(*raw); });
    pending->deadline->start(startTimeoutMs_);
    pendingStarts_.push_back(std::move(pending));

    if (host->dispatcher)
        host->dispatcher->send({"START", name});
    else
        host->queuedStarts.push_back(name);
    return ErrorSuccess;
}

bool HostProcesses::relayControl(const ServiceRegistry::Service& service, std::uint32_t control)
{
    const std::string& name = service.config.name;
    Host* host = hostOf(name);
    if (!host || !host->dispatcher)
        return false;
    const auto now = std::chrono::steady_clock::now();
    const auto [inFlight, isNew] = host->controlsInFlight.try_emplace(name, now);
    if (!isNew && now - inFlight->second < std::chrono::milliseconds(ControlAnswerMs))
        return false;
    inFlight->second = now;
    host->dispatcher->send({"CONTROL", name, std::to_string(control)});
    return true;
}

bool HostProcesses::attachDispatcher(Connection& connection, pid_t pid, const std::string& token)
{
    for (auto& host : hosts_) {
        if (host->token != token || host->dispatcher || host->exiting || host->process->processId() != pid)
            continue;
        host->dispatcher = &connection;
        // The process's dispatcher stays connected for as long as the process serves.
        connection.hold();
        connection.send({"OK"});
        for (const std::string& name : host->queuedStarts)
            connection.send({"START", name});
        host->queuedStarts.clear();
        return true;
    }
    return false;
}

void HostProcesses::report(Connection& connection, const std::string& name, const ServiceStatusRecord& status)
{
    ServiceRegistry::Service* service = registry_.find(name);
    Host* host = service ? hostOf(service->config.name) : nullptr;
    if (!host || host->dispatcher != &connection)
        return;
    service->setStatus(status);
    const std::string serviceName = service->config.name;
    host->controlsInFlight.erase(serviceName);
    finishStarts(serviceName, ErrorSuccess);
    if (status.currentState == ServiceStopped) {
        host->services.erase(serviceName);
        exitIfIdle(*host);
        removeDeleted();
    }
}

void HostProcesses::connectionClosed(Connection& connection)
{
    for (auto& host : hosts_) {
        if (host->dispatcher != &connection)
            continue;
        host->exiting = true;
        stopServicesOf(*host, ErrorProcessAborted);
    }
}

void HostProcesses::shutDown(int graceMs, std::function<void()> done)
{
    shutDownDone_ = std::move(done);
    for (auto& host : hosts_)
        if (host->dispatcher)
            for (const std::string& name : host->services)
                host->dispatcher->send({"CONTROL", name, std::to_string(ServiceControlShutdown)});
    if (hosts_.empty()) {
        shutDownDone_();
        return;
    }
    QTimer::singleShot(graceMs, this, [this] {
        for (auto& host : hosts_)
            host->process->kill();
    });
}

bool HostProcesses::endProcessOf(const ServiceRegistry::Service& service, Connection* client)
{
    Host* host = hostOf(service.config.name);
    if (!host)
        return false;
    host->exiting = true;
    auto ending = std::make_unique<Ending>();
    ending->host = host;
    ending->service = service.config.name;
    ending->client = client;
    if (client)
        client->hold();
    ending->timer = new QTimer(this);
    ending->timer->setSingleShot(true);
    // The grace is what the process is promised: never cut short by a coarse timer.
    ending->timer->setTimerType(Qt::PreciseTimer);
    Ending* raw = ending.get();
    connect(ending->timer, &QTimer::timeout, this, [this, raw] { endingTimedOut(*raw); });
    ending->timer->start(EndGraceMs);
    endings_.push_back(std::move(ending));
    host->process->terminate();
    return true;
}

HostProcesses::Host* HostProcesses::spawn(const std::string& command, const Account& account,
                                          const std::string& serviceName, std::uint32_t& error)
{
    const QStringList arguments = commandWords(command);
    if (arguments.isEmpty()) {
        error = ErrorFileNotFound;
        return nullptr;
    }
    auto host = std::make_unique<Host>();
    host->command = command;
    host->account = account.name;
    host->token = newToken();
    host->process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SocketEnvironment, QString::fromStdString(socketPath_));
    environment.insert(TokenEnvironment, QString::fromStdString(host->token));
    environment.insert("HOME", QString::fromStdString(account.home));
    environment.insert("USER", QString::fromStdString(account.name));
    environment.insert("LOGNAME", QString::fromStdString(account.name));
    host->process->setProcessEnvironment(environment);
    host->process->setProcessChannelMode(QProcess::ForwardedChannels);
    host->process->setStandardInputFile(QProcess::nullDevice());
    host->process->setWorkingDirectory("/");
    const std::string failure =
        "vynscm: cannot start " + serviceName + ": the process could not become the account " + account.name + "\n";
    host->process->setChildProcessModifier([account, failure] {
        if (!becomeAccount(account)) {
            // Only what is safe between fork and exec: one write, then the child ends unseen.
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, failure.data(), failure.size());
            ::_exit(127);
        }
    });
    host->process->setProgram(arguments.first());
    host->process->setArguments(arguments.mid(1));
    host->process->start();
    if (!host->process->waitForStarted()) {
        delete host->process;
        error = ErrorFileNotFound;
        return nullptr;
    }
    Host* raw = host.get();
    connect(host->process, &QProcess::finished, this, [this, raw] { hostEnded(raw); });
    hosts_.push_back(std::move(host));
    return raw;
}

HostProcesses::Host* HostProcesses::hostOf(const std::string& name)
{
    for (auto& host : hosts_)
        if (host->services.count(name))
            return host.get();
    return nullptr;
}

void HostProcesses::finishStarts(const std::string& name, std::uint32_t error)
{
    for (auto it = pendingStarts_.begin(); it != pendingStarts_.end();) {
        PendingStart& pending = **it;
        if (pending.service != name) {
            ++it;
            continue;
        }
        if (pending.client) {
            if (error == ErrorSuccess)
                pending.client->send({"OK"});
            else
                pending.client->send({"ERR", std::to_string(error)});
            pending.client->release();
        }
        pending.deadline->stop();
        pending.deadline->deleteLater();
        it = pendingStarts_.erase(it);
    }
}

void HostProcesses::startTimedOut(PendingStart& pending)
{
    if (pending.client) {
        pending.client->send({"ERR", std::to_string(ErrorServiceRequestTimeout)});
        pending.client->release();
        pending.client = nullptr;
    }
    // A process that never connected is refused.
    Host* host = hostOf(pending.service);
    if (host && !host->dispatcher)
        host->process->kill();
}

void HostProcesses::exitIfIdle(Host& host)
{
    if (host.exiting || !host.services.empty())
        return;
    host.exiting = true;
    if (host.dispatcher)
        host.dispatcher->send({"EXIT"});
}

void HostProcesses::stopServicesOf(Host& host, std::uint32_t exitCode)
{
    const std::set<std::string> names = std::move(host.services);
    host.services.clear();
    for (const std::string& name : names) {
        finishStarts(name, exitCode);
        if (ServiceRegistry::Service* service = registry_.find(name)) {
            ServiceStatusRecord stopped;
            stopped.serviceType = service->config.serviceType;
            stopped.win32ExitCode = exitCode;
            service->setStatus(stopped);
        }
    }
    removeDeleted();
}

void HostProcesses::hostEnded(Host* host)
{
    stopServicesOf(*host, ErrorProcessAborted);
    for (size_t index = endings_.size(); index-- > 0;)
        if (endings_[index]->host == host)
            finishEnding(*endings_[index], ErrorSuccess);
    const auto found =
        std::find_if(hosts_.begin(), hosts_.end(), [host](const auto& item) { return item.get() == host; });
    if (found != hosts_.end()) {
        (*found)->process->deleteLater();
        hosts_.erase(found);
    }
    if (shutDownDone_ && hosts_.empty())
        shutDownDone_();
}

void HostProcesses::endingTimedOut(Ending& ending)
{
    if (ending.killed)
        return finishEnding(ending, ErrorServiceRequestTimeout);
    ending.killed = true;
    ending.host->process->kill();
    ending.timer->start(KillWaitMs);
}

void HostProcesses::finishEnding(Ending& ending, std::uint32_t error)
{
    if (ending.client) {
        // A service marked for deletion has gone once stopped: stopped is its status.
        ServiceStatusRecord status;
        if (const ServiceRegistry::Service* service = registry_.find(ending.service))
            status = service->status;
        std::vector<std::string> answer{"STATUS"};
        if (error != ErrorSuccess)
            answer = {"ERR", std::to_string(error)};
        appendStatusFields(answer, status);
        ending.client->send(answer);
        ending.client->release();
    }
    ending.timer->stop();
    ending.timer->deleteLater();
    std::erase_if(endings_, [&ending](const auto& item) { return item.get() == &ending; });
}

void HostProcesses::removeDeleted()
{
    if (!registry_.removeDeletedStopped())
        std::cerr << "vynscm: cannot save the services database: " << std::strerror(errno)
                  << "; the services marked for deletion stay until the next change" << std::endl;
}

}  // namespace vyn
