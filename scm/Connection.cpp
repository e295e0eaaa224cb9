#include "scm/Connection.h"

#include "platform/FileIo.h"
#include "platform/service/ServiceManagerProtocol.h"

#include <QSocketNotifier>

#include <cerrno>

namespace vyn {

namespace {

constexpr size_t ReadChunk = 4096;

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

Connection::Connection(FileDescriptor socket, const Caller& caller, RequestHandler onRequest, ClosedHandler onClosed,
                       QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      caller_(caller),
      onRequest_(std::move(onRequest)),
      onClosed_(std::move(onClosed)),
      reader_(new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(socket_.get(), QSocketNotifier::Write, this))
{
    writer_->setEnabled(false);
    connect(reader_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    connect(writer_, &QSocketNotifier::activated, this, [this] { writeQueued(); });
}

void Connection::send(const std::vector<std::string>& fields)
{
    if (!socket_)
        return;
    output_ += encodeLine(fields);
    // While the socket is full, the line waits for the writer.
    if (!writer_->isEnabled())
        writeQueued();
}

void Connection::close()
{
    if (!socket_)
        return;
    reader_->setEnabled(false);
    writer_->setEnabled(false);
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
    size_t begin = 0;
    for (size_t end = 0; socket_ && (end = input_.find('\n', begin)) != std::string::npos; begin = end + 1)
        onRequest_(*this, decodeLine(input_.substr(begin, end - begin)));
    if (!socket_)
        return;
    input_.erase(0, begin);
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
