#include "core/guard/MailMessage.h"

#include "platform/Error.h"

#include <QRegularExpression>

#include <cstdlib>

namespace vyn {

namespace {

// RFC 5322 2.1.1: a line should not exceed 78 characters.
constexpr size_t FoldedLineLength = 78;

// A header's value on one line: a line break or another control character in it (a database
// name can hold one) would end the field or forge another, so each becomes a blank.
std::string withoutControlCharacters(std::string value)
{
    for (char& c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            c = ' ';
    return value;
}

// "Name: value", folded before blanks of the value while the line is too long. A value
// without a blank where it could break stays one long line, as the format allows.
std::string headerLine(const std::string& name, const std::string& value, bool folded)
{
    const std::string line = name + ": " + withoutControlCharacters(value);
    std::string out;
    size_t start = 0;
    size_t firstBreak = name.size() + 2;  // never between the name and its value
    while (folded && line.size() - start > FoldedLineLength) {
        size_t cut = line.find_last_of(" \t", start + FoldedLineLength);
        if (cut == std::string::npos || cut <= start || cut < firstBreak)
            cut = line.find_first_of(" \t", std::max(start + FoldedLineLength, firstBreak) + 1);
        if (cut == std::string::npos)
            break;
        out += line.substr(start, cut - start) + "\r\n";
        start = cut;
        firstBreak = start + 1;
    }
    return out + line.substr(start) + "\r\n";
}

// The body's lines, each ending with CR LF whatever line breaks it came with, so that the
// message never holds a bare CR or LF.
std::string bodyLines(const std::string& body)
{
    static const QRegularExpression lineBreak("\r\n|\r|\n");
    return QString::fromLatin1(body).replace(lineBreak, "\r\n").toLatin1().toStdString() + "\r\n";
}

}  // namespace

std::string mailDateText(const QDateTime& moment)
{
    static const char* const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = moment.date();
    const QTime time = moment.time();
    const int offsetMinutes = moment.offsetFromUtc() / 60;
    return vyn::format("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", dayNames[date.dayOfWeek() - 1], date.day(),
                       monthNames[date.month() - 1], date.year(), time.hour(), time.minute(), time.second(),
                       offsetMinutes < 0 ? '-' : '+', std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60);
}

std::string composeMessage(const MailMessage& message)
{
    const MailTextPart& part = message.textPart.value();
    return headerLine("From", "\"" + message.from + "\" <" + message.from + ">", true) +
           headerLine("Subject", message.subject, true) + headerLine("To", message.recipient, true) +
           headerLine("MIME-Version", "1.0", true) + headerLine("Date", mailDateText(message.date), true) +
           headerLine("Content-Type", part.contentType, false) +
           headerLine("Content-Transfer-Encoding", part.transferEncoding, false) + "\r\n" + bodyLines(part.body) +
           "\r\n";
}

}  // namespace vyn
