#pragma once
#include "platform/FileDescriptor.h"
#include "scm/Caller.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace vyn {

// One peer's connection to the daemon on a non-blocking socket: request lines in, answer lines
// out, within the bounds of scm/Bounds.h. The peer is dropped when a line grows past
// MaxLineLength, when more than MaxUnsentBytes of answers wait for it to read them, and when it
// sends no request for the idle timeout while nothing holds the connection. A paced connection
// asks its pacer before each request; while a request waits for its turn, nothing more is read
// from the peer.
//
// Closing (the peer's or the daemon's) ends the socket at once; the closed handler runs from
// the event loop afterwards, never inside a call on the connection, and the object then
// deletes itself.
class Connection : public QObject {
public:
    using RequestHandler = std::function<void(Connection& connection, const std::vector<std::string>& fields)>;
    using ClosedHandler = std::function<void(Connection& connection)>;
    // Takes the turn of the connection's next request: how long until it comes (zero: now).
    using Pacer = std::function<std::chrono::steady_clock::duration(Connection& connection)>;

    // Without a pacer, requests are handled as they come.
    Connection(FileDescriptor socket, const Caller& caller, int idleTimeoutMs, Pacer pacer, RequestHandler onRequest,
               ClosedHandler onClosed, QObject* parent);

    const Caller& caller() const { return caller_; }

    // Sends one line; nothing happens once the connection is closed.
    void send(const std::vector<std::string>& fields);
    // While held at least once, the connection does not time out.
    void hold();
    void release();

private:
    void close();
    void readAvailable();
    // Handles the whole lines read so far, as far as their turns have come.
    void handleLines();
    void writeQueued();

    FileDescriptor socket_;
    Caller caller_;
    Pacer pacer_;
    RequestHandler onRequest_;
    ClosedHandler onClosed_;
    QSocketNotifier* reader_;
    QSocketNotifier* writer_;
    QTimer* idleTimer_;
    // Ends the wait of a request for its turn.
    QTimer* turnTimer_;
    std::string input_;
    std::string output_;
    int holds_ = 0;
    // The first line of input_ has its turn: it waited for it.
    bool turnTaken_ = false;
};

}  // namespace vyn
