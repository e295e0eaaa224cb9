#pragma once
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

// What a scripted SMTP peer answers. Replies are keyed by the command's verb ("EHLO",
// "MAIL", ...; "." for the end of the data); each value is sent as it stands, followed by
// CR LF. An empty reply is never sent: the peer stays silent.
struct SmtpScript {
    std::string greeting = "220 scripted.test ESMTP";
    std::map<std::string, std::string> replies = {
        {"EHLO", "250-scripted.test\r\n250 8BITMIME"},
        {"HELO", "250 scripted.test"},
        {"RSET", "250 reset"},
        {"MAIL", "250 sender ok"},
        {"RCPT", "250 recipient ok"},
        {"DATA", "354 go ahead"},
        {".", "250 queued"},
        {"QUIT", "221 bye"},
    };
    // The peer hangs up after answering this verb.
    std::string hangUpAfter;
    // Holds back every reply until DATA has come in, as only a pipelining client gets
    // past RSET then.
    bool holdRepliesUntilData = false;
};

// An SMTP peer on a free loopback port that serves one connection on a thread of its own
// and records what the client sent. For the replies a real server does not give.
class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(SmtpScript script);
    ~ScriptedSmtpServer();

    unsigned short port() const { return port_; }

    // Call when the client is done with the server: waits until the conversation is over,
    // then these tell what came.
    void finish();
    int connections() const { return connections_; }
    const std::string& received() const { return received_; }
    // The verbs in the order they came, "." for each end of data.
    const std::vector<std::string>& commands() const { return commands_; }
    // The data of each message as it came over the wire, dot-doubling and all.
    const std::vector<std::string>& messages() const { return messages_; }

private:
    void serve();
    void converse(int connection);

    SmtpScript script_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> clientDone_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    int connections_ = 0;
    std::string received_;
    std::vector<std::string> commands_;
    std::vector<std::string> messages_;
};

// A loopback port on which nothing listens.
unsigned short unusedLoopbackPort();
