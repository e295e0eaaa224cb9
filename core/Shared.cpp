#include "core/Shared.h"

#include "platform/Timer.h"

namespace vyn {

std::string IniFile;
std::string LogFile;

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
