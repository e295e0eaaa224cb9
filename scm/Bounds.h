#pragma once
#include <cstddef>

// What a client can make the daemon hold or do. Anybody on the machine may connect, so
// everything a connection ties up is bounded; a peer past a bound is dropped (or, for the
// connection counts, its new connection is closed at once; for the pace of its requests, it
// waits) while the daemon and every other connection go on.

namespace vyn {

// The longest request line. A CREATE naming a command of the longest path (4096 bytes) fits,
// percent-encoding and all; every other request is a few dozen bytes.
inline constexpr std::size_t MaxLineLength = 16 * 1024;
// What one read takes from a connection, so a line in the making never passes MaxLineLength by
// more than this.
inline constexpr std::size_t ReadChunk = 4 * 1024;
// Answers waiting for a peer that does not read them, beyond what the socket's own buffer took.
// A client reads each answer before it asks again, so only a peer that piles requests up
// without reading comes near it; a LIST of a thousand services still fits. What the daemon
// sends a service process's dispatcher comes of its own services' starts and controls, one at a
// time each (ControlAnswerMs), so no other client's requests bring that connection near it.
inline constexpr std::size_t MaxUnsentBytes = 64 * 1024;

// The requests that the daemon handles for a user who does not administer, over all of that
// user's connections: a burst of RequestBurst at once, then RequestsPerSecond a second. Such a
// user may only look (connect, list, query, interrogate): a `vynscm query` takes 4 requests,
// the settings window 3 for each look at the services, so a user's own programs never wait,
// while one that floods the daemon takes little of its time: a request costs the daemon 20 to 34
// us of CPU when it comes alone and 4 to 6 us when many come piled up (bench/scm-request-cost.py
// on the shared 2-core development machine), so 100 a second are at most 0.4 % of a core, where
// sixteen connections of nobody flooding it unpaced had it answer 60,000 a second with a third of
// a core or more. Past the pace the daemon stops reading the user's connection until that
// request's turn has come; the connection is not dropped, the peer only waits.
inline constexpr long RequestsPerSecond = 100;
inline constexpr long RequestBurst = 20;

// A control relayed to a service's process is the only one in flight for that service until the
// service reports its status (the framework reports one after every control); until then, or
// for this long at most when it does not report, further controls are refused (1061, not now).
// So the lines the daemon sends a service process never outgrow what the process handles,
// whatever the administrators send. The platform's time for a service to take a control.
inline constexpr int ControlAnswerMs = 30000;

// Connections of one user (uid) at a time. A user's programs need a few: one per open service
// manager handle (the admin command, the guard's start and stop, the settings window) and one
// per service process the daemon started.
inline constexpr std::size_t MaxConnectionsPerUser = 16;
// Connections of all users together: the bound of the daemon's memory below.
inline constexpr std::size_t MaxConnections = 128;
// Descriptors of the daemon's limit (RLIMIT_NOFILE at its start) that connections never take:
// the daemon's own files (listening socket, event loop, database, the pipes of the service
// processes) need them. Below 160 descriptors, fewer connections than MaxConnections fit.
inline constexpr std::size_t OwnDescriptors = 32;
// Of the connections, these are kept for administrators: while other users hold all the rest,
// root's commands and the dispatchers of the service processes still get in.
inline constexpr std::size_t AdministratorsReserve = 8;

// A connection that sends no request for this long is closed; not the dispatcher of a service
// process, nor a client waiting for the answer to its START (that comes within the start
// timeout). Longer than any pause a client of the system makes between two requests: the guard
// polls a starting or stopping service at the pace of its wait hint and gives up after 120 s.
inline constexpr int DefaultIdleTimeoutSeconds = 120;

// So the daemon's memory stays under this cap whatever its clients send: about 11 MiB of its own
// (Qt and the registry), and per connection at most its line in the making and its unsent
// answers, each in a string that may have grown to twice its content:
// 128 x 2 x ((16 + 4) + (64 + 16)) KiB = 25 MiB.
inline constexpr std::size_t MemoryCap = 48 * 1024 * 1024;

}  // namespace vyn
