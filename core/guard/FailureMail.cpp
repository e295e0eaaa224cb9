#include "core/guard/FailureMail.h"

namespace vyn {

FailureMail failureMail(const std::string& machine, const std::string& database,
                        const std::vector<std::string>& failureLines)
{
    FailureMail mail;
    mail.subject = (database.empty() ? "Backup run" : "Backup of " + database) + " on " + machine + " failed";
    for (const std::string& line : failureLines)
        mail.body += line + "\n";
    return mail;
}

}  // namespace vyn
