#pragma once
#include "platform/FileDescriptor.h"

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;
class QTimer;

namespace vyn {

// The daemon's listening Unix socket, open to every user. It listens for as long as it lives
// and its file stays in place meanwhile: no failing accept closes it.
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
    void pause();

    ConnectionHandler onConnection_;
    std::string path_;
    FileDescriptor socket_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* pauseTimer_;
    bool exhausted_ = false;
};

}  // namespace vyn
