#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vyn {

namespace {

std::atomic<int> caughtSignal{0};
int wakePipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
}

std::atomic<bool> catching{false};

const int StopSignalNumbers[] = {SIGINT, SIGTERM};

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls resume after the handler; the waits of a run look at the flag themselves.
    action.sa_flags = SA_RESTART;
    for (const int signal : StopSignalNumbers)
        ::sigaction(signal, &action, nullptr);
}

}  // namespace

void catchStopSignals()
{
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    installHandlers();
    catching = true;
}

void reclaimStopSignals()
{
    if (catching)
        installHandlers();
}

void blockStopSignalsInThisThread()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : StopSignalNumbers)
        sigaddset(&stopSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

bool stopRequested() { return caughtSignal.load() != 0; }

int stopSignalNumber() { return caughtSignal.load(); }

int stopSignalFd() { return wakePipe[0]; }

}  // namespace vyn
