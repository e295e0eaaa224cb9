#pragma once
#include <atomic>
#include <cstddef>
#include <thread>

// A TCP proxy on a free loopback port that forwards every connection to another loopback port
// until it is told to stall: from then on it forwards nothing more in either direction and
// keeps the connections open, as a server that stops answering does.
class StallingProxy {
public:
    // stallAfterServerBytes: stall by itself once that many bytes came back from the target
    // (0: only when stall() is called).
    explicit StallingProxy(unsigned short targetPort, std::size_t stallAfterServerBytes = 0);
    ~StallingProxy();
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    unsigned short port() const { return port_; }
    void stall() { stalled_ = true; }
    bool stalled() const { return stalled_; }

private:
    void serve();

    unsigned short targetPort_;
    std::size_t stallAfter_;
    unsigned short port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};
