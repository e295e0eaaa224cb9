#pragma once
#include <QDate>

#include <optional>
#include <string>
#include <vector>

namespace vyn {

// The names under which one database's backup file and archives are kept.

// The database's file name: the part of its path after the last "\", "/" or ":".
std::string databaseFileName(const std::string& databasePath);
// The file name with its extension replaced by ".fbk" (appended when it has none).
std::string backupFileName(const std::string& databaseFileName);
// The backup file's name without ".fbk": the base of every archive name.
std::string archiveBaseName(const std::string& backupFileName);

// Two configured databases whose archives would take the same names in the store, so that the
// second would overwrite the first in every slot.
struct ArchiveNameClash {
    std::string first;
    std::string second;
};
// The first such pair among the databases, in their order: archive base names equal exactly,
// or, when foldCase (a store on a file system that folds letter case), equal without regard to
// the case of their letters.
std::optional<ArchiveNameClash> findArchiveNameClash(const std::vector<std::string>& databases, bool foldCase);

// The name shown in the "Backup of ... error!" message: the part after the last "\" or ":".
std::string databaseNameInError(const std::string& databasePath);
// The server's backup directory gets one more of its own separator when its last separator
// is not its last character; a path ending in a separator or holding none stays as it is.
std::string withServerSeparator(const std::string& serverPath);

// Calendar values of the archive names.
struct StoreCalendar {
    int dayOfWeek;  // Monday 1 to Sunday 7
    int isoWeek;    // 1 to 53
    int month;      // 1 to 12
    bool isMonthEnd;

    static StoreCalendar of(const QDate& date);
    std::string dayText() const;    // one digit
    std::string weekText() const;   // two digits
    std::string monthText() const;  // two digits
};

}  // namespace vyn
