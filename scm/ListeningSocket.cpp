#include "scm/ListeningSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vyn {

namespace {

// Connections taken per wake-up before the event loop serves the others.
constexpr int AcceptsPerWakeup = 64;
// How long accepting rests when not even the spare descriptor helps.
constexpr int PauseMs = 100;

FileDescriptor openSpare() { return FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

FileDescriptor acceptOne(int socket)
{
    return FileDescriptor(::accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a daemon listens at the address now.
bool answered(const sockaddr_un& address)
{
    const FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

ListeningSocket::ListeningSocket(ConnectionHandler onConnection)
    : onConnection_(std::move(onConnection)), pauseTimer_(new QTimer(this))
{
    pauseTimer_->setSingleShot(true);
    pauseTimer_->setInterval(PauseMs);
    connect(pauseTimer_, &QTimer::timeout, this, [this] {
        if (!spare_)
            spare_ = openSpare();
        notifier_->setEnabled(true);
    });
}

ListeningSocket::~ListeningSocket() { close(); }

bool ListeningSocket::listen(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        error = "the path does not fit a socket address";
        return false;
    }
    if (answered(address)) {
        error = "another service manager listens there";
        return false;
    }
    ::unlink(path.c_str());
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    spare_ = openSpare();
    if (!socket_ || !spare_ ||
        ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(socket_.get(), SOMAXCONN) != 0) {
        error = std::strerror(errno);
        socket_.reset();
        return false;
    }
    path_ = path;
    notifier_ = new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
    return true;
}

void ListeningSocket::close()
{
    if (!socket_)
        return;
    notifier_->setEnabled(false);
    pauseTimer_->stop();
    socket_.reset();
    ::unlink(path_.c_str());
}

void ListeningSocket::acceptWaiting()
{
    for (int accepted = 0; accepted < AcceptsPerWakeup; ++accepted) {
        FileDescriptor connection = acceptOne(socket_.get());
        if (connection) {
            exhausted_ = false;
            onConnection_(std::move(connection));
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // A connection that its peer gave up while it waited, or a signal: on to the next.
        if (errno == ECONNABORTED || errno == EINTR)
            continue;
        int error = errno;
        if (!exhausted_) {
            exhausted_ = true;
            std::cerr << "vynscm: cannot accept a connection: " << std::strerror(error)
                      << "; new connections are refused until it can" << std::endl;
        }
        if (error == EMFILE || error == ENFILE) {
            if (refuseNewest())
                continue;
            error = errno;
        }
        // Not even the spare helped, or the kernel lacks memory: rest instead of spinning.
        if (error != EAGAIN && error != EWOULDBLOCK)
            pause();
        return;
    }
}

bool ListeningSocket::refuseNewest()
{
    if (!spare_)
        return false;
    spare_.reset();
    FileDescriptor refused = acceptOne(socket_.get());
    const int error = errno;
    const bool accepted = bool(refused);
    // Closed before the spare is taken again, which needs its place.
    refused.reset();
    spare_ = openSpare();
    errno = error;
    return accepted;
}

void ListeningSocket::pause()
{
    notifier_->setEnabled(false);
    pauseTimer_->start();
}

}  // namespace vyn
