// The guard check: once an hour, aligned once to the top of the hour; at the guard hour a
// last-success date more than a day away from today, or a missing settings file, raises the
// alert and restarts the backup service.
#include "VynGrd.h"

#include "TickIntervals.h"

#include "Clock.h"
#include "LocaleText.h"
#include "PrivateProfile.h"
#include "SettingsValues.h"

#include <cstdlib>
#include <unistd.h>

void TVynGuard::TimMailTimer()
{
    const QDateTime moment = vyn::now();
    const QDate today = moment.date();
    const QDate fallbackDate = today.addDays(-2);
    const QTime time = moment.time();

    if (TimMail.interval() == UnalignedIntervalMs) {
        if (time.minute() != 0)
            return;
        TimMail.setInterval(HourlyIntervalMs);
    }

    bool stale = true;
    if (::access(IniFile.c_str(), F_OK) == 0) {
        const vyn::PrivateProfile settings(IniFile);
        MailHost = settings.readString("Mail", "Host", "");
        MailTo = settings.readString("Mail", "Mail", "");
        const std::uint16_t guardHour = hourValue(settings.readString("Sets", "GuardHour", "1"), 1);
        const std::string fallbackText = vyn::shortDateText(fallbackDate);
        const QDate lastDate =
            vyn::parseShortDate(settings.readString("Sets", "LastDate", fallbackText)).value_or(fallbackDate);
        stale = guardHour == time.hour() && std::abs(lastDate.daysTo(today)) > 1;
    }

    if (!stale)
        return;
    const QDateTime sent = vyn::now();
    SendMail("Backup is wrong!!!", vyn::shortDateText(sent.date()) + " " + vyn::longTimeText(sent.time()));
    StopSrv("", "VynServ");
    StartSrv("", "VynServ");
}
