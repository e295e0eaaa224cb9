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
    auto directory = [&](const char* key, const std::string& otherwise) {
        const std::string named = paths.readString("Paths", key, "");
        return named.empty() ? otherwise : includeTrailingPathDelimiter(named);
    };
    const std::string log = directory("Log", programDirectory);
    return {directory("Settings", programDirectory), log, directory("State", log)};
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
