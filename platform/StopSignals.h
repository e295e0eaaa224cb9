#pragma once

namespace vyn {

// SIGINT and SIGTERM as a request to stop rather than an instant death, so that work in
// progress can end cleanly: its child processes ended, its temporary files removed. Once
// caught, a signal only sets a flag (stopRequested) and makes stopSignalFd readable, for an
// event loop that waits on descriptors.
void catchStopSignals();

// Takes SIGINT and SIGTERM back after a library has set handlers of its own for them (the
// Firebird client library does so when it first connects). Nothing when they are not caught.
void reclaimStopSignals();

// Keeps the stop signals away from the calling thread, so that they reach a thread that looks
// at them and never break off this one's system calls. Threads it starts inherit this.
void blockStopSignalsInThisThread();

// Whether a stop signal has arrived since catchStopSignals.
bool stopRequested();
// The number of the first stop signal that arrived, 0 before any.
int stopSignalNumber();
// A descriptor that becomes readable when a stop signal arrives; -1 before catchStopSignals.
int stopSignalFd();

}  // namespace vyn
