#pragma once
#include "tests/support/ScratchDir.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>

#include <string>

// aiosmtpd started for one test on a free loopback port; it saves every message it accepts,
// and Python's own mail parser reads them back.
class RealSmtpServer {
public:
    // With holdQuit the server leaves each QUIT unanswered until releaseQuit().
    explicit RealSmtpServer(bool holdQuit = false);
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer&) = delete;
    RealSmtpServer& operator=(const RealSmtpServer&) = delete;

    quint16 port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    int messageCount() const;
    // The message numbered n (from 1) as the independent parser reads it.
    QJsonObject message(int n) const;
    QByteArray raw(int n) const;

    // True once a client's QUIT is being held, false when none came within the time.
    bool waitForHeldQuit(int timeoutMs);
    void releaseQuit();

private:
    ScratchDir inbox_;
    QProcess process_;
    quint16 port_ = 0;
};
