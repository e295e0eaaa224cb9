#pragma once
#include "core/backup/StoreNames.h"

#include <string>

namespace vyn {

// The paths of one database's archives in the store for one day. The mirror path is empty
// when the store has no mirror.
struct SlotPaths {
    std::string day;
    std::string week;
    std::string month;
    std::string mirror;
};

// The directory tree of the archive store, computed once from the settings: the root with its
// day, week and month stores and the optional mirror, every directory text with its trailing
// separator.
class StoreLayout {
public:
    StoreLayout(const std::string& destDir, const std::string& mirrorDir);

    const std::string& root() const { return root_; }
    const std::string& daysDir() const { return daysDir_; }
    const std::string& weeksDir() const { return weeksDir_; }
    const std::string& monthsDir() const { return monthsDir_; }
    const std::string& mirrorDir() const { return mirrorDir_; }

    // Where the archives of the base name go on the calendar day.
    SlotPaths slotsFor(const StoreCalendar& calendar, const std::string& baseName) const;

private:
    std::string root_, daysDir_, weeksDir_, monthsDir_, mirrorDir_;
};

}  // namespace vyn
