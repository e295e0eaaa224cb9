#include "core/Shared.h"

#include "platform/PrivateProfile.h"
#include "platform/ProgramPaths.h"
#include "platform/Timer.h"

namespace vyn {

std::string IniFile;
std::string LogFile;

DataDirectories dataDirectoriesFor(const std::string& programDirectory)
{
    const PrivateProfile paths(programDirectory + InstalledPathsFileName);
    auto directory = [&](const char* key) {
        const std::string named = paths.readString("Paths", key, "");
        return named.empty() ? programDirectory : includeTrailingPathDelimiter(named);
    };
    return {directory("Settings"), directory("Log")};
}

bool alignToTheHour(Timer& timer, const QTime& time)
{
    if (timer.interval() == UnalignedIntervalMs) {
        if (time.minute() != 0)
            return false;
        timer.setInterval(HourlyIntervalMs);
    }
    return true;
}

}  // namespace vyn
