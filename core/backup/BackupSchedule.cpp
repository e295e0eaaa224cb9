// The hourly tick: aligns itself once to the top of the hour, then runs every hour.
#include "VynSrv.h"

#include "TickIntervals.h"

#include "Clock.h"

void TVynServ::TimBackTimer()
{
    const QTime time = vyn::now().time();
    if (TimBack.interval() == UnalignedIntervalMs) {
        if (time.minute() != 0)
            return;
        TimBack.setInterval(HourlyIntervalMs);
    }
    RunBackups(static_cast<std::uint16_t>(time.hour()));
}
