#pragma once
#include <QDateTime>

#include <string>

namespace vyn {

// The state of the configured databases as a monitoring plugin reports it (the convention of
// Nagios, Icinga and their kin): the first line "VYN <STATE> - <summary> | <performance data>",
// then one line per configured database, and the exit code:
//   0 OK        every database's last run succeeded, no earlier than a day before the last
//               scheduled start (today's StartHour, or yesterday's before it): a run still
//               going on, or one night's run missed, stays OK, as the guard's rule does;
//   1 WARNING   every last run succeeded, but one of them longer ago than that;
//   2 CRITICAL  a database's last run failed, or it was never backed up, or the last run
//               failed (before any database too: the summary then names its failure and reason);
//   3 UNKNOWN   no settings file, no database in it, or a settings or state file that cannot be
//               read.
// Performance data per database: the age of its last success in seconds and the size of its
// archive in bytes.
struct BackupStatus {
    int exitCode = 3;
    std::string text;
};

BackupStatus backupStatus(const std::string& settingsFile, const std::string& stateFile, const QDateTime& now);
// The UNKNOWN status, for the reason why nothing could be judged.
BackupStatus unknownStatus(const std::string& why);

}  // namespace vyn
