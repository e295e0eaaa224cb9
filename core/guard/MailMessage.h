#pragma once
#include <QDateTime>

#include <optional>
#include <string>

namespace vyn {

// The text part of a single-part message: its body, content type and transfer encoding.
struct MailTextPart {
    std::string body;
    std::string contentType;
    std::string transferEncoding;
};

// A plain mail message of one sender, one recipient and one text part.
struct MailMessage {
    std::string from;
    std::string recipient;
    std::string subject;
    QDateTime date;
    std::optional<MailTextPart> textPart;
};

// The message as RFC 5322 text with MIME headers (RFC 2045): From, Subject, To, MIME-Version,
// Date, Content-Type and Content-Transfer-Encoding, an empty line, the body and one more
// empty line; every line ends with CR LF. A control character in a header's value (a line
// break included) becomes a blank. Requires the text part.
std::string composeMessage(const MailMessage& message);

// A moment in the form of an RFC 5322 "Date" field, in English whatever the locale:
// "Tue, 5 Mar 2024 14:03:07 +0100", with the offset of the moment's time zone.
std::string mailDateText(const QDateTime& moment);

}  // namespace vyn
