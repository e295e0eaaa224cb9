#pragma once
#include <string>
#include <vector>

namespace vyn {

// The mail a run that failed sends at once (beside the guard's daily check): its subject names
// the machine and the database that failed ("Backup of SALES.FDB on dbhost failed"; a run that
// failed before any database: "Backup run on dbhost failed"), its body holds the run's failure
// lines, each message with its reason.
struct FailureMail {
    std::string subject;
    std::string body;
};

FailureMail failureMail(const std::string& machine, const std::string& database,
                        const std::vector<std::string>& failureLines);

}  // namespace vyn
