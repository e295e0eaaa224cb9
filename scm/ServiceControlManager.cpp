#include "scm/ServiceControlManager.h"

#include "platform/service/ServiceErrors.h"
#include "platform/service/ServiceManagerProtocol.h"
#include "scm/ServiceDatabase.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace vyn {

namespace {

std::string key(const std::string& name) { return QString::fromStdString(name).toLower().toStdString(); }

std::string newToken()
{
    std::string token;
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    return token;
}

bool isPending(std::uint32_t state)
{
    return state == ServiceStartPending || state == ServiceStopPending || state == ServiceContinuePending ||
           state == ServicePausePending;
}

// Rights that anybody may have: connecting, listing and querying.
constexpr std::uint32_t ManagerReadAccess = ScManagerConnect | ScManagerEnumerateService | ScManagerQueryLockStatus;
constexpr std::uint32_t ServiceReadAccess =
    ServiceQueryConfig | ServiceQueryStatus | ServiceEnumerateDependents | ServiceInterrogate;

}  // namespace

ServiceControlManager::ServiceControlManager(std::string socketPath, std::string databasePath, int startTimeoutMs)
    : socketPath_(std::move(socketPath)),
      databasePath_(std::move(databasePath)),
      startTimeoutMs_(startTimeoutMs),
      server_(new QLocalServer(this))
{
    for (const ServiceConfig& config : loadServiceDatabase(databasePath_))
        services_[key(config.name)].config = config;
    connect(server_, &QLocalServer::newConnection, this, [this] { acceptConnection(); });
}

ServiceControlManager::~ServiceControlManager()
{
    for (auto& host : hosts_) {
        host->process->disconnect();
        host->process->kill();
        host->process->waitForFinished(5000);
    }
}

bool ServiceControlManager::listen(std::string& error)
{
    server_->setSocketOptions(QLocalServer::WorldAccessOption);
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    if (!server_->listen(QString::fromStdString(socketPath_))) {
        error = server_->errorString().toStdString();
        return false;
    }
    return true;
}

void ServiceControlManager::startAutomaticServices()
{
    for (auto& [name, service] : services_)
        if (service.config.startType == ServiceAutoStart && service.status.currentState == ServiceStopped)
            beginStart(service, nullptr);
}

void ServiceControlManager::shutDown(int graceMs, std::function<void()> done)
{
    server_->close();
    shutDownDone_ = std::move(done);
    for (auto& [name, service] : services_)
        if (service.host && service.host->dispatcher && service.status.currentState != ServiceStopped)
            send(service.host->dispatcher, {"CONTROL", service.config.name, std::to_string(ServiceControlShutdown)});
    if (hosts_.empty()) {
        shutDownDone_();
        return;
    }
    QTimer::singleShot(graceMs, this, [this] {
        for (auto& host : hosts_)
            host->process->kill();
    });
}

void ServiceControlManager::acceptConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        Peer peer;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                         &length) != 0) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        peer.pid = credentials.pid;
        peer.privileged = credentials.uid == 0 || credentials.uid == ::geteuid();
        peers_[socket] = peer;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLines(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            peers_.erase(socket);
            for (auto& host : hosts_)
                if (host->dispatcher == socket)
                    hostDisconnected(host.get());
            socket->deleteLater();
        });
    }
}

void ServiceControlManager::readLines(QLocalSocket* socket)
{
    while (socket->canReadLine())
        handleRequest(socket, decodeLine(socket->readLine().toStdString()));
}

void ServiceControlManager::send(QLocalSocket* socket, const std::vector<std::string>& fields)
{
    if (!socket)
        return;
    const std::string line = encodeLine(fields);
    socket->write(line.data(), static_cast<qint64>(line.size()));
    socket->flush();
}

void ServiceControlManager::sendError(QLocalSocket* socket, std::uint32_t code)
{
    send(socket, {"ERR", std::to_string(code)});
}

ServiceControlManager::Service* ServiceControlManager::find(const std::string& name)
{
    const auto found = services_.find(key(name));
    return found == services_.end() ? nullptr : &found->second;
}

bool ServiceControlManager::save()
{
    std::vector<ServiceConfig> configs;
    for (const auto& [name, service] : services_)
        configs.push_back(service.config);
    return saveServiceDatabase(databasePath_, configs);
}

void ServiceControlManager::handleRequest(QLocalSocket* socket, const std::vector<std::string>& fields)
{
    if (fields.empty())
        return sendError(socket, ErrorInvalidParameter);
    const Peer peer = peers_[socket];
    const std::string& verb = fields[0];
    std::uint32_t number = 0;

    if (verb == "DISPATCH")
        return handleDispatch(socket, fields);
    if (verb == "STATUS")
        return handleStatus(socket, fields);
    if (verb == "OPEN_MANAGER" && fields.size() >= 2 && parseNumber(fields[1], number)) {
        if ((number & ~ManagerReadAccess) && !peer.privileged)
            return sendError(socket, ErrorAccessDenied);
        return send(socket, {"OK"});
    }
    if (verb == "LIST") {
        send(socket, {"OK", std::to_string(services_.size())});
        for (const auto& [name, service] : services_) {
            std::vector<std::string> line{"SERVICE", service.config.name};
            appendStatusFields(line, service.status);
            send(socket, line);
        }
        return;
    }
    if (verb == "CREATE" && fields.size() >= 8) {
        ServiceConfig config;
        config.name = fields[1];
        config.displayName = fields[2].empty() ? fields[1] : fields[2];
        if (!peer.privileged)
            return sendError(socket, ErrorAccessDenied);
        if (config.name.empty() || config.name.find_first_of("/\\") != std::string::npos || fields[6].empty() ||
            !parseNumber(fields[3], config.serviceType) || !parseNumber(fields[4], config.startType) ||
            !parseNumber(fields[5], config.errorControl))
            return sendError(socket, ErrorInvalidParameter);
        if (find(config.name))
            return sendError(socket, ErrorServiceExists);
        config.binaryPathName = fields[6];
        config.serviceStartName = fields[7];
        services_[key(config.name)].config = config;
        if (!save()) {
            services_.erase(key(config.name));
            return sendError(socket, ErrorAccessDenied);
        }
        return send(socket, {"OK"});
    }
    if (fields.size() < 2)
        return sendError(socket, ErrorInvalidParameter);
    Service* service = find(fields[1]);
    if (!service)
        return sendError(socket, ErrorServiceDoesNotExist);

    if (verb == "OPEN_SERVICE" && fields.size() >= 3 && parseNumber(fields[2], number)) {
        if ((number & ~ServiceReadAccess) && !peer.privileged)
            return sendError(socket, ErrorAccessDenied);
        return send(socket, {"OK"});
    }
    if (verb == "QUERY") {
        std::vector<std::string> answer{"STATUS"};
        appendStatusFields(answer, service->status);
        return send(socket, answer);
    }
    if (verb == "CONFIG") {
        const ServiceConfig& config = service->config;
        return send(socket, {"OK", config.name, config.displayName, std::to_string(config.serviceType),
                             std::to_string(config.startType), std::to_string(config.errorControl),
                             config.binaryPathName, config.serviceStartName});
    }
    if (verb == "CONTROL")
        return handleControl(socket, peer, fields);
    if (!peer.privileged)
        return sendError(socket, ErrorAccessDenied);
    if (verb == "DELETE") {
        if (service->markedForDelete)
            return sendError(socket, ErrorServiceMarkedForDelete);
        // A service that still runs is removed when it stops.
        service->markedForDelete = true;
        dropDeleted();
        return send(socket, {"OK"});
    }
    if (verb == "START")
        return handleStart(socket, fields[1]);
    sendError(socket, ErrorInvalidParameter);
}

void ServiceControlManager::handleStart(QLocalSocket* socket, const std::string& name)
{
    Service* service = find(name);
    if (service->markedForDelete)
        return sendError(socket, ErrorServiceMarkedForDelete);
    if (service->status.currentState != ServiceStopped)
        return sendError(socket, ErrorServiceAlreadyRunning);
    beginStart(*service, socket);
}

void ServiceControlManager::handleControl(QLocalSocket* socket, const Peer& peer,
                                          const std::vector<std::string>& fields)
{
    Service& service = *find(fields[1]);
    std::uint32_t control = 0;
    if (fields.size() < 3 || !parseNumber(fields[2], control) || control == ServiceControlShutdown)
        return sendError(socket, ErrorInvalidParameter);
    if (control != ServiceControlInterrogate && !peer.privileged)
        return sendError(socket, ErrorAccessDenied);

    auto refuse = [&](std::uint32_t code) {
        std::vector<std::string> answer{"ERR", std::to_string(code)};
        appendStatusFields(answer, service.status);
        send(socket, answer);
    };
    const std::uint32_t state = service.status.currentState;
    if (state == ServiceStopped)
        return refuse(ErrorServiceNotActive);
    const std::uint32_t accepted = service.status.controlsAccepted;
    const bool acceptable = control == ServiceControlInterrogate ||
                            (control == ServiceControlStop && (accepted & ServiceAcceptStop)) ||
                            ((control == ServiceControlPause || control == ServiceControlContinue) &&
                             (accepted & ServiceAcceptPauseContinue)) ||
                            control >= 128;
    if (!acceptable || (control != ServiceControlInterrogate && isPending(state)) || !service.host ||
        !service.host->dispatcher)
        return refuse(ErrorServiceCannotAcceptControl);
    send(service.host->dispatcher, {"CONTROL", service.config.name, std::to_string(control)});
    std::vector<std::string> answer{"STATUS"};
    appendStatusFields(answer, service.status);
    send(socket, answer);
}

void ServiceControlManager::beginStart(Service& service, QLocalSocket* client)
{
    HostProcess* host = nullptr;
    for (auto& candidate : hosts_)
        if (candidate->command == service.config.binaryPathName && !candidate->exiting)
            host = candidate.get();
    if (!host) {
        std::uint32_t error = ErrorSuccess;
        host = spawnHost(service.config.binaryPathName, error);
        if (!host) {
            if (client)
                sendError(client, error);
            return;
        }
    }
    service.host = host;
    service.status = ServiceStatusRecord();
    service.status.serviceType = service.config.serviceType;
    service.status.currentState = ServiceStartPending;
    service.status.waitHint = 2000;

    auto pending = std::make_unique<PendingStart>();
    pending->service = service.config.name;
    pending->client = client;
    pending->deadline = new QTimer(this);
    pending->deadline->setSingleShot(true);
    PendingStart* raw = pending.get();
    connect(pending->deadline, &QTimer::timeout, this, [this, raw] {
        Service* late = find(raw->service);
        HostProcess* lateHost = late ? late->host : nullptr;
        send(raw->client, {"ERR", std::to_string(ErrorServiceRequestTimeout)});
        raw->client = nullptr;
        // A process that never connected is refused.
        if (lateHost && !lateHost->dispatcher)
            lateHost->process->kill();
    });
    pending->deadline->start(startTimeoutMs_);
    pendingStarts_.push_back(std::move(pending));

    if (host->dispatcher)
        send(host->dispatcher, {"START", service.config.name});
    else
        host->queuedStarts.push_back(service.config.name);
}

ServiceControlManager::HostProcess* ServiceControlManager::spawnHost(const std::string& command, std::uint32_t& error)
{
    const QStringList arguments = QProcess::splitCommand(QString::fromStdString(command));
    if (arguments.isEmpty()) {
        error = ErrorFileNotFound;
        return nullptr;
    }
    auto host = std::make_unique<HostProcess>();
    host->command = command;
    host->token = newToken();
    host->process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SocketEnvironment, QString::fromStdString(socketPath_));
    environment.insert(TokenEnvironment, QString::fromStdString(host->token));
    host->process->setProcessEnvironment(environment);
    host->process->setProcessChannelMode(QProcess::ForwardedChannels);
    host->process->setProgram(arguments.first());
    host->process->setArguments(arguments.mid(1));
    host->process->start();
    if (!host->process->waitForStarted()) {
        delete host->process;
        error = ErrorFileNotFound;
        return nullptr;
    }
    HostProcess* raw = host.get();
    connect(host->process, &QProcess::finished, this, [this, raw] { hostEnded(raw); });
    hosts_.push_back(std::move(host));
    return raw;
}

void ServiceControlManager::handleDispatch(QLocalSocket* socket, const std::vector<std::string>& fields)
{
    const Peer peer = peers_[socket];
    for (auto& host : hosts_) {
        if (fields.size() < 2 || host->token != fields[1] || host->dispatcher || host->exiting ||
            host->process->processId() != peer.pid)
            continue;
        host->dispatcher = socket;
        send(socket, {"OK"});
        for (const std::string& name : host->queuedStarts)
            send(socket, {"START", name});
        host->queuedStarts.clear();
        return;
    }
    sendError(socket, ErrorFailedServiceControllerConnect);
}

void ServiceControlManager::handleStatus(QLocalSocket* socket, const std::vector<std::string>& fields)
{
    ServiceStatusRecord status;
    Service* service = fields.size() >= 2 ? find(fields[1]) : nullptr;
    // Only the dispatcher of the service's own process reports its status.
    if (!service || !service->host || service->host->dispatcher != socket || !parseStatusFields(fields, 2, status))
        return;
    service->status = status;
    finishStarts(service->config.name, ErrorSuccess);
    if (status.currentState == ServiceStopped) {
        exitIfIdle(service->host);
        dropDeleted();
    }
}

void ServiceControlManager::finishStarts(const std::string& name, std::uint32_t error)
{
    for (auto it = pendingStarts_.begin(); it != pendingStarts_.end();) {
        if (key((*it)->service) != key(name)) {
            ++it;
            continue;
        }
        if (error == ErrorSuccess)
            send((*it)->client, {"OK"});
        else
            sendError((*it)->client, error);
        (*it)->deadline->stop();
        (*it)->deadline->deleteLater();
        it = pendingStarts_.erase(it);
    }
}

void ServiceControlManager::exitIfIdle(HostProcess* host)
{
    if (!host || host->exiting)
        return;
    for (const auto& [name, service] : services_)
        if (service.host == host && service.status.currentState != ServiceStopped)
            return;
    host->exiting = true;
    send(host->dispatcher, {"EXIT"});
    for (auto& [name, service] : services_)
        if (service.host == host)
            service.host = nullptr;
}

void ServiceControlManager::stopServicesOf(HostProcess* host, std::uint32_t exitCode)
{
    for (auto& [name, service] : services_) {
        if (service.host != host)
            continue;
        service.host = nullptr;
        finishStarts(service.config.name, exitCode);
        if (service.status.currentState != ServiceStopped) {
            service.status = ServiceStatusRecord();
            service.status.serviceType = service.config.serviceType;
            service.status.win32ExitCode = exitCode;
        }
    }
    dropDeleted();
}

void ServiceControlManager::hostDisconnected(HostProcess* host)
{
    host->exiting = true;
    stopServicesOf(host, ErrorProcessAborted);
}

void ServiceControlManager::hostEnded(HostProcess* host)
{
    stopServicesOf(host, ErrorProcessAborted);
    const auto found =
        std::find_if(hosts_.begin(), hosts_.end(), [host](const auto& item) { return item.get() == host; });
    if (found != hosts_.end()) {
        (*found)->process->deleteLater();
        hosts_.erase(found);
    }
    if (shutDownDone_ && hosts_.empty())
        shutDownDone_();
}

void ServiceControlManager::dropDeleted()
{
    bool changed = false;
    for (auto it = services_.begin(); it != services_.end();) {
        if (it->second.markedForDelete && it->second.status.currentState == ServiceStopped) {
            it = services_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        save();
}

}  // namespace vyn
