// The guard's alert mail.
#include "VynGrd.h"

void TVynGuard::SendMail(const std::string& subject, const std::string& body)
{
    Mailer.SendMail(MailHost, MailTo, subject, body);
}
