#pragma once
#include "platform/FileDescriptor.h"

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;
class QTimer;

namespace vyn {

// The daemon's listening Unix socket, open to every user. It listens for as long as it lives
// and its file stays in place meanwhile: no failing accept closes it. When the process runs
// out of descriptors, a spare one, kept open for the purpose, is given up to accept the
// newest connection and close it at once, so that connection is refused and the queue of
// waiting connections keeps moving; the daemon goes on serving the connections it has.
class ListeningSocket : public QObject {
public:
    using ConnectionHandler = std::function<void(FileDescriptor connection)>;

    explicit ListeningSocket(ConnectionHandler onConnection);
    // Stops listening and removes the socket's file.
    ~ListeningSocket() override;

    // Listens at the path, replacing a file left there by a daemon that has ended; false with
    // the reason when it cannot, or when another daemon answers there.
    bool listen(const std::string& path, std::string& error);
    void close();

private:
    void acceptWaiting();
    // Accepts the newest connection with the spare descriptor and closes it; false (errno set
    // by the accept) when there was none to accept or no spare.
    bool refuseNewest();
    void pause();

    ConnectionHandler onConnection_;
    std::string path_;
    FileDescriptor socket_;
    FileDescriptor spare_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* pauseTimer_;
    bool exhausted_ = false;
};

}  // namespace vyn
