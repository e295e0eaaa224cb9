#pragma once
#include <QDeadlineTimer>
#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

namespace vyn {

// A plain SMTP client (RFC 5321) that works synchronously on the calling thread: no user
// name, no TLS, EHLO with a fall-back to HELO, and command pipelining (RFC 2920) when the
// server announces it. Every failure is raised as vyn::Error with a message for the user.
// A refusal by the server leaves the connection standing; a lost connection, a reply that
// does not come in time or one that is no SMTP reply closes it.
class SmtpClient {
public:
    static constexpr quint16 DefaultPort = 25;
    // A server that accepts the connection and then stays silent must not hold the thread
    // for ever; a minute is far more than any working server takes to answer.
    static constexpr int DefaultReplyTimeoutMs = 60000;

    SmtpClient();
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    void setHost(const std::string& host) { host_ = host; }
    void setPort(quint16 port) { port_ = port; }
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    // The longest wait for each reply of the server.
    void setReplyTimeout(int ms) { replyTimeoutMs_ = ms; }

    // True while the connection to the server stands, as far as the client knows.
    bool connected() const;

    // Connects, reads the greeting (220) and greets with EHLO or, when that is refused,
    // HELO. A failure after the TCP connection was made sends QUIT and closes before raising.
    void connect();

    // Hands one message to the server: RSET, MAIL FROM, RCPT TO, DATA, the message text
    // (CR LF lines, dot-doubled here) and the end-of-data line. Raises on the first refusal.
    void send(const std::string& from, const std::string& to, const std::string& messageText);

    // Sends QUIT while the connection stands and closes it in every case. Raises when QUIT
    // is not answered with 221.
    void disconnect();

private:
    struct Reply {
        int code = 0;
        std::vector<std::string> lines;  // each line without its code and separator
        std::string text() const;
    };

    Reply command(const std::string& line);
    void write(const std::string& bytes);
    Reply readReply();
    std::string readLine(const QDeadlineTimer& deadline);
    std::string greetingName() const;
    bool serverAnnounces(const std::string& extension) const;
    void sendPipelined(const std::string& from, const std::string& to);
    void sendStepByStep(const std::string& from, const std::string& to);
    bool connectionStands();
    std::string lostConnection() const;
    [[noreturn]] void dropConnection(const std::string& message);
    void close();

    std::string host_;
    quint16 port_ = DefaultPort;
    int connectTimeoutMs_ = 30000;
    int replyTimeoutMs_ = DefaultReplyTimeoutMs;
    std::unique_ptr<QTcpSocket> socket_;
    std::vector<std::string> extensions_;
};

}  // namespace vyn
