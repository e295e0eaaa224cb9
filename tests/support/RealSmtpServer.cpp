#include "tests/support/RealSmtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

RealSmtpServer::RealSmtpServer(bool holdQuit)
{
    QStringList arguments{VYN_MAIL_TEST_DIR "/smtp_sink.py", QString::fromStdString(inbox_.path())};
    if (holdQuit)
        arguments << "--hold-quit";
    process_.setProgram(VYN_PYTHON3);
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("the SMTP server does not start");
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {}
    port_ = process_.readLine().trimmed().toUShort();
    if (port_ == 0)
        throw std::runtime_error("the SMTP server tells no port");
}

RealSmtpServer::~RealSmtpServer()
{
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

int RealSmtpServer::messageCount() const
{
    return static_cast<int>(QDir(QString::fromStdString(inbox_.path())).entryList({"*.eml"}).size());
}

QJsonObject RealSmtpServer::message(int n) const
{
    const QString base = QString::fromStdString(inbox_.path()) + QString("/%1").arg(n, 3, 10, QChar('0'));
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(VYN_PYTHON3, {VYN_MAIL_TEST_DIR "/read_mail.py", base + ".eml", base + ".json"});
    reader.waitForFinished(30000);
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

QByteArray RealSmtpServer::raw(int n) const
{
    QFile file(QString::fromStdString(inbox_.path()) + QString("/%1.eml").arg(n, 3, 10, QChar('0')));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

bool RealSmtpServer::waitForHeldQuit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (process_.canReadLine())
            if (process_.readLine().trimmed() == "QUIT")
                return true;
        if (deadline.hasExpired() || !process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
}

void RealSmtpServer::releaseQuit()
{
    process_.write("\n");
    process_.waitForBytesWritten(5000);
}
