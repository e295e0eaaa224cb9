// The guard's alert mail.
#include "VynGrd.h"

#include "Error.h"

void TVynGuard::SendMail(const std::string&, const std::string&)
{
    if (MailHost.empty() || MailTo.empty())
        return;
    throw vyn::Error("Alert mail is not available");
}
