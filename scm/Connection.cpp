#include "scm/Connection.h"

#include "platform/FileIo.h"
#include "scm/Bounds.h"
#include "scm/client/ServiceManagerProtocol.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

namespace vyn {

namespace {

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

Connection::Connection(FileDescriptor socket, const Caller& caller, int idleTimeoutMs, Pacer pacer,
                       RequestHandler onRequest, ClosedHandler onClosed, QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      caller_(caller),
      pacer_(std::move(pacer)),
      onRequest_(std::move(onRequest)),
      onClosed_(std::move(onClosed)),
      reader_(new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(socket_.get(), QSocketNotifier::Write, this)),
      idleTimer_(new QTimer(this)),
      turnTimer_(new QTimer(this))
{
    writer_->setEnabled(false);
    connect(reader_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    connect(writer_, &QSocketNotifier::activated, this, [this] { writeQueued(); });
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(idleTimeoutMs);
    connect(idleTimer_, &QTimer::timeout, this, [this] { close(); });
    idleTimer_->start();
    turnTimer_->setSingleShot(true);
    // Turns are a few milliseconds apart: a coarse timer would stretch them.
    turnTimer_->setTimerType(Qt::PreciseTimer);
    connect(turnTimer_, &QTimer::timeout, this, [this] {
        turnTaken_ = true;
        handleLines();
    });
}

void Connection::send(const std::vector<std::string>& fields)
{
    if (!socket_)
        return;
    output_ += encodeLine(fields);
    // While the socket is full, the line waits for the writer.
    if (!writer_->isEnabled())
        writeQueued();
    if (socket_ && output_.size() > MaxUnsentBytes)
        close();
}

void Connection::hold()
{
    ++holds_;
    idleTimer_->stop();
}

void Connection::release()
{
    if (--holds_ == 0 && socket_)
        idleTimer_->start();
}

void Connection::close()
{
    if (!socket_)
        return;
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    idleTimer_->stop();
    turnTimer_->stop();
    socket_.reset();
    std::string().swap(input_);
    std::string().swap(output_);
    QMetaObject::invokeMethod(
        this,
        [this] {
            onClosed_(*this);
            deleteLater();
        },
        Qt::QueuedConnection);
}

void Connection::readAvailable()
{
    char chunk[ReadChunk];
    const ssize_t got = readSome(socket_.get(), chunk, sizeof chunk);
    if (got < 0 && wouldBlock())
        return;
    // The peer has gone, or the socket failed.
    if (got <= 0)
        return close();
    input_.append(chunk, static_cast<size_t>(got));
    handleLines();
}

void Connection::handleLines()
{
    size_t begin = 0;
    for (size_t end = 0; socket_ && (end = input_.find('\n', begin)) != std::string::npos; begin = end + 1) {
        if (end - begin > MaxLineLength)
            return close();
        if (pacer_ && !turnTaken_) {
            const auto wait = pacer_(*this);
            if (wait > std::chrono::steady_clock::duration::zero()) {
                // The line keeps its turn; the peer's further lines stay in the socket meanwhile.
                input_.erase(0, begin);
                reader_->setEnabled(false);
                turnTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
                return;
            }
        }
        turnTaken_ = false;
        if (holds_ == 0)
            idleTimer_->start();
        onRequest_(*this, decodeLine(input_.substr(begin, end - begin)));
    }
    if (!socket_)
        return;
    input_.erase(0, begin);
    if (input_.size() > MaxLineLength)
        return close();
    reader_->setEnabled(true);
}

void Connection::writeQueued()
{
    while (!output_.empty()) {
        const ssize_t sent = sendSome(socket_.get(), output_);
        if (sent < 0 && wouldBlock()) {
            writer_->setEnabled(true);
            return;
        }
        if (sent < 0)
            return close();
        output_.erase(0, static_cast<size_t>(sent));
    }
    writer_->setEnabled(false);
}

}  // namespace vyn
