#include "core/backup/StoreNames.h"

#include <QString>

#include <cstdio>
#include <map>

namespace vyn {

std::string databaseFileName(const std::string& databasePath)
{
    const auto separator = databasePath.find_last_of("\\/:");
    return separator == std::string::npos ? databasePath : databasePath.substr(separator + 1);
}

std::string backupFileName(const std::string& databaseFileName)
{
    const auto dot = databaseFileName.rfind('.');
    return (dot == std::string::npos ? databaseFileName : databaseFileName.substr(0, dot)) + ".fbk";
}

std::string archiveBaseName(const std::string& backupFileName)
{
    return backupFileName.substr(0, backupFileName.size() - 4);
}

std::optional<ArchiveNameClash> findArchiveNameClash(const std::vector<std::string>& databases, bool foldCase)
{
    std::map<std::string, std::string> firstOfName;
    for (const std::string& database : databases) {
        const std::string name = archiveBaseName(backupFileName(databaseFileName(database)));
        const std::string key = foldCase ? QString::fromStdString(name).toCaseFolded().toStdString() : name;
        const auto [earlier, isNew] = firstOfName.emplace(key, database);
        if (!isNew)
            return ArchiveNameClash{earlier->second, database};
    }
    return std::nullopt;
}

std::string databaseNameInError(const std::string& databasePath)
{
    const auto separator = databasePath.find_last_of("\\:");
    return separator == std::string::npos ? databasePath : databasePath.substr(separator + 1);
}

std::string withServerSeparator(const std::string& serverPath)
{
    const auto separator = serverPath.find_last_of("\\/");
    if (separator == std::string::npos || separator == serverPath.size() - 1)
        return serverPath;
    return serverPath + serverPath[separator];
}

StoreCalendar StoreCalendar::of(const QDate& date)
{
    return {date.dayOfWeek(), date.weekNumber(), date.month(), date.day() == date.daysInMonth()};
}

namespace {
std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}
}  // namespace

std::string StoreCalendar::dayText() const { return std::to_string(dayOfWeek); }
std::string StoreCalendar::weekText() const { return twoDigits(isoWeek); }
std::string StoreCalendar::monthText() const { return twoDigits(month); }

}  // namespace vyn
