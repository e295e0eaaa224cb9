#pragma once
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>
#include <string>

namespace vyn {

// Dates and times as the process's LC_TIME locale writes them: the short date format is
// strftime's %x, the long time format its %X. Programs call useSystemLocale() at start.
void useSystemLocale();

std::string shortDateText(const QDate& date);
std::string longTimeText(const QTime& time);
// Date, blank and time; the date alone when the time is 00:00:00 to the second.
std::string dateTimeText(const QDateTime& moment);
// A date in the short date format; nothing when the text is not a valid date in it.
std::optional<QDate> parseShortDate(const std::string& text);

}  // namespace vyn
