// The alert message as text: the Date field and the folding of long header lines.
#include "core/guard/MailMessage.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vyn;

namespace {

struct DateCase {
    const char* name;
    QDate date;
    QTime time;
    int offsetSeconds;
    const char* expected;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.expected; }

class MailDate : public testing::TestWithParam<DateCase> {};

TEST_P(MailDate, IsTheRfc5322FormInEnglish)
{
    const DateCase& c = GetParam();
    // A German default locale must not leak into the field.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime moment(c.date, c.time, QTimeZone(c.offsetSeconds));
    EXPECT_EQ(mailDateText(moment), c.expected);
    QLocale::setDefault(QLocale::c());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, MailDate,
    testing::Values(
        DateCase{"SingleDigitDay", QDate(2024, 3, 5), QTime(1, 0, 7), 3600, "Tue, 5 Mar 2024 01:00:07 +0100"},
        DateCase{"SundayInDecember", QDate(2023, 12, 31), QTime(23, 59, 59), 0, "Sun, 31 Dec 2023 23:59:59 +0000"},
        DateCase{"HalfHourEast", QDate(2024, 7, 1), QTime(12, 30, 0), 19800, "Mon, 1 Jul 2024 12:30:00 +0530"},
        DateCase{"HalfHourWest", QDate(2024, 11, 16), QTime(0, 0, 0), -12600, "Sat, 16 Nov 2024 00:00:00 -0330"},
        DateCase{"FarWest", QDate(2025, 2, 28), QTime(9, 5, 3), -36000, "Fri, 28 Feb 2025 09:05:03 -1000"}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

MailMessage message(const std::string& from, const std::string& recipient, const std::string& subject,
                    const std::string& body)
{
    return MailMessage{from, recipient, subject, QDateTime(QDate(2024, 3, 5), QTime(1, 0, 7), QTimeZone(3600)),
                       MailTextPart{body, "text/plain;", "8bit"}};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        result.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
    return result;
}

// The header lines, each folded field joined back into one line.
std::vector<std::string> unfoldedHeader(const std::string& text)
{
    std::vector<std::string> fields;
    for (const std::string& line : lines(text)) {
        if (line.empty())
            break;
        if (line[0] == ' ' || line[0] == '\t')
            fields.back() += line;
        else
            fields.push_back(line);
    }
    return fields;
}

TEST(MailMessageText, LongHeaderLinesAreFoldedAtBlanksWithinTheLimit)
{
    const std::string subject = "Backup is wrong!!! " + std::string(40, 'x') + " on server " + std::string(30, 'y') +
                                " and " + std::string(50, 'z');
    const std::string from(30, 'f');
    const std::string text = composeMessage(message(from + "@example.org", "admin@example.org", subject, "b"));

    for (const std::string& line : lines(text))
        EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(unfoldedHeader(text)[0], "From: \"" + from + "@example.org\" <" + from + "@example.org>");
    EXPECT_EQ(unfoldedHeader(text)[1], "Subject: " + subject);
    EXPECT_NE(text.find("Subject: Backup is wrong!!!"), std::string::npos) << "folded after the field name";
}

TEST(MailMessageText, AFieldWithoutBlanksStaysOneLine)
{
    const std::string recipient = std::string(90, 'r') + "@example.org";
    const std::string text = composeMessage(message("vynguard@localhost", recipient, "Backup is wrong!!!", "b"));
    EXPECT_NE(text.find("\r\nTo: " + recipient + "\r\nMIME-Version: 1.0\r\n"), std::string::npos) << text;
}

TEST(MailMessageText, EveryBodyLineEndsWithCrLf)
{
    const std::string text =
        composeMessage(message("vynguard@localhost", "admin@example.org", "Backup is wrong!!!", "one\ntwo\rthree\r\n"));
    EXPECT_TRUE(text.ends_with("8bit\r\n\r\none\r\ntwo\r\nthree\r\n\r\n\r\n")) << text;
}

// A database's name reaches the failure mail's subject; a line break in it would end the field
// and start a header of the name's choosing.
TEST(MailMessageText, ControlCharactersInAHeaderValueBecomeBlanks)
{
    const std::string text =
        composeMessage(message("vynguard@localhost", "admin@example.org",
                               "Backup of a\rBcc: x@evil.example\nX: 1\x01\x7f on host failed", "b"));
    const std::vector<std::string> header = unfoldedHeader(text);
    ASSERT_GE(header.size(), 2u);
    EXPECT_EQ(header[1], "Subject: Backup of a Bcc: x@evil.example X: 1   on host failed");
    for (const std::string& field : header)
        EXPECT_FALSE(field.starts_with("Bcc") || field.starts_with("X:")) << field;
    EXPECT_EQ(text.find('\r', text.find("Subject:")), text.find("\r\nTo:")) << "no bare CR in the header";
}

}  // namespace
