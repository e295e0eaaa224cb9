#include "core/guard/GuardCheck.h"

#include "core/settings/Settings.h"
#include "platform/FileSystem.h"

#include <cstdlib>

namespace vyn {

GuardFinding checkLastBackup(const std::string& settingsFile, const QDateTime& moment)
{
    GuardFinding finding;
    if (!fileExists(settingsFile))
        return finding;
    const QDate today = moment.date();
    const Settings file = Settings::read(settingsFile);
    finding.settingsRead = true;
    finding.mailHost = file.text(Setting::MailHost);
    finding.mailTo = file.text(Setting::MailTo);
    const std::uint16_t guardHour = file.hour(Setting::GuardHour);
    const QDate lastDate = file.date(Setting::LastDate).value_or(today.addDays(-2));
    finding.stale = guardHour == moment.time().hour() && std::abs(lastDate.daysTo(today)) > 1;
    return finding;
}

}  // namespace vyn
