#pragma once
#include "core/guard/MailMessage.h"
#include "core/guard/SmtpClient.h"
#include "platform/Error.h"

#include <string>

namespace vyn {

// A mail setting that is refused before anything is sent: a line break in the host or the
// recipient.
class BadMailSetting : public Error {
public:
    using Error::Error;
};

// The guard's alert mail: the SMTP client and the message that it owns, and the sending
// of one alert to the configured recipient.
class AlertMailer {
public:
    // The sender of every alert.
    static constexpr const char* MailFrom = "vynguard@localhost";
    static constexpr int ConnectTimeoutMs = 50000;

    // Sends the alert to mailTo through the server mailHost ("host" or "host:port").
    // Does nothing when mailHost or mailTo is empty. Returns normally when the mail was sent
    // and when the server refused it or the connection broke while sending, for an alert
    // has no one to report to. Raises vyn::Error when no connection to the server can be
    // made (refused, unresolved, timed out, greeting other than 220, HELO refused) and when
    // QUIT is not answered with 221; raises BadMailSetting when the host or recipient
    // contains a line break (then nothing is sent).
    void SendMail(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                  const std::string& body);

    // The same for a mail whose sender must know whether it went: a refusal or a lost
    // connection while sending raises vyn::Error too.
    void SendMailOrRaise(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                         const std::string& body);

    SmtpClient IdSMTP1;
    MailMessage Msg;

private:
    void deliver(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                 const std::string& body, bool raiseRefusal);
};

}  // namespace vyn
