#pragma once
#include "core/backup/StoreNames.h"

#include <string>
#include <vector>

namespace vyn {

// The paths of one database's archives in the store for one day. The mirror path is empty
// when the store has no mirror.
struct SlotPaths {
    std::string day;
    std::string week;
    std::string month;
    std::string mirror;
};

// A directory the store needs, with the words that start the log line when it is missing and
// cannot be created ("Dir " or "MirrorDir ").
struct StoreDirectory {
    std::string path;
    std::string failurePrefix;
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

    // The directories in the order in which a run makes sure of them: the root and the mirror
    // as the settings give them, then the three stores, each without its trailing separator.
    const std::vector<StoreDirectory>& directories() const { return directories_; }

    // Where the archives of the base name go on the calendar day.
    SlotPaths slotsFor(const StoreCalendar& calendar, const std::string& baseName) const;

private:
    std::string root_, daysDir_, weeksDir_, monthsDir_, mirrorDir_;
    std::vector<StoreDirectory> directories_;
};

}  // namespace vyn
