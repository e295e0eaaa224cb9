#include "core/backup/StoreLayout.h"

#include "platform/ProgramPaths.h"

namespace vyn {

StoreLayout::StoreLayout(const std::string& destDir, const std::string& mirrorDir)
    : root_(includeTrailingPathDelimiter(destDir)),
      daysDir_(root_ + "Days" + PathDelim),
      weeksDir_(root_ + "Weeks" + PathDelim),
      monthsDir_(root_ + "Months" + PathDelim),
      mirrorDir_(mirrorDir.empty() ? std::string() : includeTrailingPathDelimiter(mirrorDir))
{}

SlotPaths StoreLayout::slotsFor(const StoreCalendar& calendar, const std::string& baseName) const
{
    const std::string name = baseName + ".rar";
    return {daysDir_ + calendar.dayText() + name, weeksDir_ + calendar.weekText() + name,
            monthsDir_ + calendar.monthText() + name,
            mirrorDir_.empty() ? std::string() : mirrorDir_ + calendar.dayText() + name};
}

}  // namespace vyn
