#include "core/guard/SmtpClient.h"

#include "platform/Error.h"

#include <QHostAddress>
#include <QSysInfo>
#include <QTcpSocket>

#include <cctype>

namespace vyn {

namespace {

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The message text as it travels between DATA and the end-of-data line: every line that
// begins with "." gets a second one, so that no line of the text can end the data early.
std::string dotDoubled(const std::string& messageText)
{
    std::string out;
    out.reserve(messageText.size() + 16);
    bool lineStart = true;
    for (size_t i = 0; i < messageText.size(); ++i) {
        if (lineStart && messageText[i] == '.')
            out += '.';
        out += messageText[i];
        lineStart = messageText[i] == '\n' && i > 0 && messageText[i - 1] == '\r';
    }
    if (!out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

std::string refusal(const char* what, const std::string& replyText)
{
    return vyn::format("The mail server refused %s: %s", what, replyText.c_str());
}

}  // namespace

SmtpClient::SmtpClient() = default;

SmtpClient::~SmtpClient() = default;

std::string SmtpClient::Reply::text() const
{
    std::string text = std::to_string(code);
    for (const std::string& line : lines)
        text += " " + line;
    return text;
}

bool SmtpClient::connected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

void SmtpClient::connect()
{
    close();
    extensions_.clear();
    socket_ = std::make_unique<QTcpSocket>();
    socket_->connectToHost(QString::fromStdString(host_), port_);
    if (!socket_->waitForConnected(connectTimeoutMs_)) {
        const std::string reason = socket_->error() == QAbstractSocket::SocketTimeoutError
                                       ? vyn::format("no connection within %d ms", connectTimeoutMs_)
                                       : socket_->errorString().toStdString();
        close();
        throw vyn::Error(vyn::format("Unable to connect to the mail server %s port %u: %s", host_.c_str(),
                                     static_cast<unsigned>(port_), reason.c_str()));
    }
    try {
        const Reply greeting = readReply();
        if (greeting.code != 220)
            throw vyn::Error(refusal("the connection", greeting.text()));
        const Reply ehlo = command("EHLO " + greetingName());
        if (ehlo.code == 250) {
            extensions_.assign(ehlo.lines.begin() + 1, ehlo.lines.end());
        } else {
            const Reply helo = command("HELO " + greetingName());
            if (helo.code != 250)
                throw vyn::Error(refusal("the greeting", helo.text()));
        }
    } catch (const vyn::Error&) {
        if (connected()) {
            try {
                command("QUIT");
            } catch (const vyn::Error&) {
                // The refusal above is what the user must read; a QUIT that goes wrong on
                // a connection being given up adds nothing to it.
            }
        }
        close();
        throw;
    }
}

// The name by which the client introduces itself: the machine's host name, or, for a
// machine without one, the address literal of its end of the connection (RFC 5321 4.1.3).
std::string SmtpClient::greetingName() const
{
    const QString hostName = QSysInfo::machineHostName();
    if (!hostName.isEmpty())
        return hostName.toStdString();
    const QHostAddress local = socket_->localAddress();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toStdString() + "]";
    return "[" + local.toString().toStdString() + "]";
}

bool SmtpClient::serverAnnounces(const std::string& extension) const
{
    for (const std::string& line : extensions_) {
        const std::string keyword = line.substr(0, line.find(' '));
        if (upperCase(keyword) == extension)
            return true;
    }
    return false;
}

void SmtpClient::send(const std::string& from, const std::string& to, const std::string& messageText)
{
    if (serverAnnounces("PIPELINING"))
        sendPipelined(from, to);
    else
        sendStepByStep(from, to);
    write(dotDoubled(messageText) + ".\r\n");
    const Reply accepted = readReply();
    if (accepted.code != 250)
        throw vyn::Error(refusal("the message", accepted.text()));
}

void SmtpClient::sendStepByStep(const std::string& from, const std::string& to)
{
    command("RSET");
    const Reply sender = command("MAIL FROM: <" + from + ">");
    if (sender.code != 250)
        throw vyn::Error(refusal("the sender", sender.text()));
    const Reply recipient = command("RCPT TO:<" + to + ">");
    if (recipient.code != 250 && recipient.code != 251)
        throw vyn::Error(refusal("the recipient", recipient.text()));
    const Reply data = command("DATA");
    if (data.code != 354)
        throw vyn::Error(refusal("the data", data.text()));
}

// RFC 2920: the four commands go out in one write, then their replies are read in order.
void SmtpClient::sendPipelined(const std::string& from, const std::string& to)
{
    write("RSET\r\nMAIL FROM: <" + from + ">\r\nRCPT TO:<" + to + ">\r\nDATA\r\n");
    readReply();
    const Reply sender = readReply();
    const Reply recipient = readReply();
    const Reply data = readReply();
    std::string firstRefusal;
    if (sender.code != 250)
        firstRefusal = refusal("the sender", sender.text());
    else if (recipient.code != 250 && recipient.code != 251)
        firstRefusal = refusal("the recipient", recipient.text());
    if (data.code != 354)
        throw vyn::Error(firstRefusal.empty() ? refusal("the data", data.text()) : firstRefusal);
    if (!firstRefusal.empty()) {
        // The server is waiting for data it will not deliver: end it with no message at all.
        write(".\r\n");
        readReply();
        throw vyn::Error(firstRefusal);
    }
}

void SmtpClient::disconnect()
{
    if (!connectionStands()) {
        close();
        return;
    }
    const Reply quit = command("QUIT");
    close();
    if (quit.code != 221)
        throw vyn::Error(refusal("QUIT", quit.text()));
}

// Notices a connection that the server has closed since the client last looked.
bool SmtpClient::connectionStands()
{
    if (!connected())
        return false;
    socket_->waitForReadyRead(0);
    return connected();
}

SmtpClient::Reply SmtpClient::command(const std::string& line)
{
    write(line + "\r\n");
    return readReply();
}

void SmtpClient::write(const std::string& bytes)
{
    const QDeadlineTimer deadline(replyTimeoutMs_);
    if (!connected() || socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        dropConnection(lostConnection());
    while (socket_->bytesToWrite() > 0) {
        if (!connected())
            dropConnection(lostConnection());
        if (deadline.hasExpired())
            dropConnection(vyn::format("The mail server took no data for %d ms", replyTimeoutMs_));
        socket_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    }
}

// One reply, single- or multi-line ("250-..." up to "250 ..."), within the reply limit.
SmtpClient::Reply SmtpClient::readReply()
{
    const QDeadlineTimer deadline(replyTimeoutMs_);
    Reply reply;
    for (;;) {
        const std::string line = readLine(deadline);
        const bool wellFormed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                std::isdigit(static_cast<unsigned char>(line[1])) &&
                                std::isdigit(static_cast<unsigned char>(line[2])) &&
                                (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        const int code = wellFormed ? std::stoi(line.substr(0, 3)) : 0;
        if (!wellFormed || (reply.code != 0 && code != reply.code))
            dropConnection("The mail server sent no valid reply: " + line);
        reply.code = code;
        reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        if (line.size() == 3 || line[3] == ' ') {
            // 421: the server is closing the connection (RFC 5321 3.8); nothing more can be said.
            if (reply.code == 421)
                close();
            return reply;
        }
    }
}

std::string SmtpClient::readLine(const QDeadlineTimer& deadline)
{
    // A line that came in before the server closed the connection is still read.
    while (!socket_ || !socket_->canReadLine()) {
        if (!connected())
            dropConnection(lostConnection());
        if (deadline.hasExpired())
            dropConnection(vyn::format("The mail server did not reply within %d ms", replyTimeoutMs_));
        socket_->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    std::string line = socket_->readLine().toStdString();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string SmtpClient::lostConnection() const
{
    std::string message = "The connection to the mail server is lost";
    if (socket_ && socket_->error() != QAbstractSocket::UnknownSocketError)
        message += ": " + socket_->errorString().toStdString();
    return message;
}

void SmtpClient::dropConnection(const std::string& message)
{
    close();
    throw vyn::Error(message);
}

void SmtpClient::close()
{
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
}

}  // namespace vyn
