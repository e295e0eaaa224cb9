#include "core/guard/AlertMail.h"

#include "core/guard/MailHostSetting.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <exception>
#include <string_view>

namespace vyn {

namespace {

// A line break in an address or host name would let the settings file write SMTP commands
// or header lines of its own.
constexpr bool hasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }
static_assert(!hasLineBreak(AlertMailer::MailFrom));

void refuseLineBreak(const char* what, const std::string& value)
{
    if (hasLineBreak(value))
        throw BadMailSetting(vyn::format("The mail %s \"%s\" contains a line break; no mail was sent", what,
                                         value.substr(0, value.find_first_of("\r\n")).c_str()));
}

}  // namespace

void AlertMailer::SendMail(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                           const std::string& body)
{
    deliver(mailHost, mailTo, subject, body, false);
}

void AlertMailer::SendMailOrRaise(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                                  const std::string& body)
{
    deliver(mailHost, mailTo, subject, body, true);
}

void AlertMailer::deliver(const std::string& mailHost, const std::string& mailTo, const std::string& subject,
                          const std::string& body, bool raiseRefusal)
{
    if (mailHost.empty() || mailTo.empty())
        return;
    refuseLineBreak("host", mailHost);
    refuseLineBreak("recipient", mailTo);
    const MailServerAddress server = parseMailHost(mailHost);

    Msg.subject = subject;
    Msg.textPart = MailTextPart{body, "text/plain;", "8bit"};
    // The text part belongs to this one attempt, whichever way it ends.
    struct DiscardTextPart {
        MailMessage& message;
        ~DiscardTextPart() { message.textPart.reset(); }
    } discardTextPart{Msg};
    Msg.recipient = mailTo;
    Msg.from = MailFrom;
    Msg.date = vyn::now();

    IdSMTP1.setConnectTimeout(ConnectTimeoutMs);
    IdSMTP1.setHost(server.host);
    IdSMTP1.setPort(server.port);

    std::exception_ptr failure;
    try {
        if (!IdSMTP1.connected())
            IdSMTP1.connect();
    } catch (const vyn::Error&) {
        failure = std::current_exception();
    }
    if (IdSMTP1.connected()) {
        try {
            IdSMTP1.send(Msg.from, Msg.recipient, composeMessage(Msg));
        } catch (const vyn::Error&) {
            // The guard's alert drops it on purpose: whether the alert was delivered is told to
            // no one there.
            if (raiseRefusal)
                failure = std::current_exception();
        }
    }
    IdSMTP1.disconnect();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace vyn
