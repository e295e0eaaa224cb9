#include "core/guard/GuardCheck.h"

#include "core/SettingsValues.h"
#include "core/Shared.h"
#include "platform/FileSystem.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"

#include <cstdlib>

namespace vyn {

GuardFinding checkLastBackup(const std::string& settingsFile, const QDateTime& moment)
{
    GuardFinding finding;
    if (!fileExists(settingsFile))
        return finding;
    using namespace settings;
    const QDate today = moment.date();
    const QDate fallbackDate = today.addDays(-2);
    const PrivateProfile file(settingsFile);
    finding.settingsRead = true;
    finding.mailHost = file.readString(MailSection, MailHostKey, "");
    finding.mailTo = file.readString(MailSection, MailToKey, "");
    const std::uint16_t guardHour =
        hourValue(file.readString(SetsSection, GuardHourKey, std::to_string(DefaultGuardHour)), DefaultGuardHour);
    const QDate lastDate =
        parseShortDate(file.readString(SetsSection, LastDateKey, shortDateText(fallbackDate))).value_or(fallbackDate);
    finding.stale = guardHour == moment.time().hour() && std::abs(lastDate.daysTo(today)) > 1;
    return finding;
}

}  // namespace vyn
