// The alert mail delivered to a real SMTP server (aiosmtpd) and read back by an independent
// mail parser (Python's email package).
#include "core/guard/AlertMail.h"
#include "platform/Clock.h"
#include "platform/PrivateProfile.h"
#include "tests/core/guard/PinnedTimeZone.h"
#include "tests/support/RealSmtpServer.h"
#include "tests/support/ScratchDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vyn;

namespace {

QJsonArray headers(std::initializer_list<std::pair<const char*, std::string>> fields)
{
    QJsonArray array;
    for (const auto& [name, value] : fields)
        array.append(QJsonArray{name, QString::fromStdString(value)});
    return array;
}

TEST(AlertMailDelivery, ArrivesWithExactlyTheSevenHeadersOneRecipientAndTheBody)
{
    PinnedTimeZone zone("XYZ+03");  // POSIX form of UTC-03:00
    const QDateTime checkTime(QDate(2024, 3, 31), QTime(22, 15, 0));
    vyn::VirtualTime time(checkTime);
    RealSmtpServer server;
    AlertMailer mailer;
    mailer.SendMail(server.host(), "admin@example.org", "Backup is wrong!!!", "31.03.2024 22:15:00");

    ASSERT_EQ(server.messageCount(), 1);
    const QJsonObject mail = server.message(1);
    EXPECT_EQ(mail["headers"].toArray(), headers({{"From", "\"vynguard@localhost\" <vynguard@localhost>"},
                                                  {"Subject", "Backup is wrong!!!"},
                                                  {"To", "admin@example.org"},
                                                  {"MIME-Version", "1.0"},
                                                  {"Date", "Sun, 31 Mar 2024 22:15:00 -0300"},
                                                  {"Content-Type", "text/plain;"},
                                                  {"Content-Transfer-Encoding", "8bit"}}))
        << QJsonDocument(mail).toJson().toStdString();
    EXPECT_EQ(mail["date_epoch"].toInteger(), checkTime.toSecsSinceEpoch());
    EXPECT_EQ(mail["date_offset_seconds"].toInt(), -3 * 3600);
    EXPECT_FALSE(mail["multipart"].toBool());
    EXPECT_EQ(mail["content_type"].toString(), "text/plain");
    EXPECT_EQ(mail["body"].toString(), "31.03.2024 22:15:00\r\n\r\n");
    EXPECT_EQ(mail["defects"].toArray(), QJsonArray());
    EXPECT_EQ(mail["mail_from"].toString(), "vynguard@localhost");
    EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray{"admin@example.org"});
}

TEST(AlertMailDelivery, ABodyOfASingleDotArrivesUnchanged)
{
    RealSmtpServer server;
    AlertMailer mailer;
    mailer.SendMail(server.host(), "admin@example.org", "Backup is wrong!!!", ".");

    ASSERT_EQ(server.messageCount(), 1);
    EXPECT_EQ(server.message(1)["body"].toString(), ".\r\n\r\n");
}

TEST(AlertMailDelivery, TwoAlertsEachGoOnlyToTheRecipientThenConfigured)
{
    ScratchDir settingsDir;
    vyn::PrivateProfile settings(settingsDir.file("Vyn.ini"));
    RealSmtpServer server;
    settings.writeString("Mail", "Host", server.host());
    AlertMailer mailer;

    auto alert = [&](const std::string& body) {
        // Read afresh before each alert, as the guard check does.
        mailer.SendMail(settings.readString("Mail", "Host", ""), settings.readString("Mail", "Mail", ""),
                        "Backup is wrong!!!", body);
    };
    settings.writeString("Mail", "Mail", "first@example.org");
    alert("first alert");
    settings.writeString("Mail", "Mail", "second@example.net");
    alert("second alert");

    ASSERT_EQ(server.messageCount(), 2);
    const QJsonObject first = server.message(1);
    const QJsonObject second = server.message(2);
    EXPECT_EQ(first["rcpt_tos"].toArray(), QJsonArray{"first@example.org"});
    EXPECT_EQ(second["rcpt_tos"].toArray(), QJsonArray{"second@example.net"});
    EXPECT_EQ(first["body"].toString(), "first alert\r\n\r\n");
    EXPECT_EQ(second["body"].toString(), "second alert\r\n\r\n");
    EXPECT_FALSE(server.raw(1).contains("second"));
    EXPECT_FALSE(server.raw(2).contains("first"));
    for (const QJsonObject& mail : {first, second}) {
        int toLines = 0;
        for (const QJsonValue& field : mail["headers"].toArray())
            toLines += field.toArray()[0].toString() == "To";
        EXPECT_EQ(toLines, 1);
    }
    EXPECT_EQ(first["headers"].toArray()[2], QJsonArray({"To", "first@example.org"}));
    EXPECT_EQ(second["headers"].toArray()[2], QJsonArray({"To", "second@example.net"}));
}

}  // namespace
