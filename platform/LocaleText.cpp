#include "platform/LocaleText.h"

#include <clocale>
#include <ctime>

namespace vyn {

namespace {

std::string formatTm(const char* pattern, const std::tm& moment)
{
    char buffer[256];
    const size_t length = std::strftime(buffer, sizeof buffer, pattern, &moment);
    return std::string(buffer, length);
}

std::tm toTm(const QDate& date, const QTime& time)
{
    std::tm moment{};
    moment.tm_year = date.year() - 1900;
    moment.tm_mon = date.month() - 1;
    moment.tm_mday = date.day();
    moment.tm_wday = date.dayOfWeek() % 7;
    moment.tm_yday = date.dayOfYear() - 1;
    moment.tm_hour = time.hour();
    moment.tm_min = time.minute();
    moment.tm_sec = time.second();
    moment.tm_isdst = -1;
    return moment;
}

}  // namespace

void useSystemLocale() { std::setlocale(LC_TIME, ""); }

std::string shortDateText(const QDate& date) { return formatTm("%x", toTm(date, QTime(0, 0))); }

std::string longTimeText(const QTime& time) { return formatTm("%X", toTm(QDate(2000, 1, 1), time)); }

std::string dateTimeText(const QDateTime& moment)
{
    const QTime time = moment.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return shortDateText(moment.date());
    return shortDateText(moment.date()) + " " + longTimeText(time);
}

std::optional<QDate> parseShortDate(const std::string& text)
{
    std::tm parsed{};
    parsed.tm_mday = 0;
    const char* end = strptime(text.c_str(), "%x", &parsed);
    if (!end || *end != '\0')
        return std::nullopt;
    const QDate date(parsed.tm_year + 1900, parsed.tm_mon + 1, parsed.tm_mday);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

}  // namespace vyn
