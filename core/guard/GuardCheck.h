#pragma once
#include <QDateTime>

#include <string>

namespace vyn {

// What one guard check finds in the settings file at a given moment.
struct GuardFinding {
    // The alert is due: the settings file is missing, or it is the guard hour and the last
    // successful backup lies more than a day away from today.
    bool stale = true;
    // Whether the settings file was there; only then do the mail settings below come from it.
    bool settingsRead = false;
    std::string mailHost;
    std::string mailTo;
};

// Reads Host and Mail of the section Mail, then GuardHour (default 1) and LastDate of Sets. A
// LastDate that is missing or does not parse as a short date counts as today minus two days.
// Raises "Range check error" for a guard hour outside 0..65535.
GuardFinding checkLastBackup(const std::string& settingsFile, const QDateTime& moment);

}  // namespace vyn
