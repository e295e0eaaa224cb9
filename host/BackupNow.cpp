#include "host/BackupNow.h"

#include "core/backup/VynSrv.h"
#include "platform/StopSignals.h"

#include <exception>
#include <iostream>

namespace vyn {

namespace {
// Any hour above 23 runs whatever the configured start hour says.
constexpr std::uint16_t ForcedRunHour = 25;
}  // namespace

int runBackupNow(TVynServ& backup)
{
    catchStopSignals();
    // Whoever started the run learns why nothing seems to happen, and when it goes on.
    enum class Wait { None, Told, Over } wait = Wait::None;
    backup.WhileRunWaits = [&wait](RunWait what) {
        if (what == RunWait::RunLock && wait == Wait::None) {
            std::cout << WaitingForAnotherRunText << std::endl;
            wait = Wait::Told;
        } else if (what != RunWait::RunLock && wait == Wait::Told) {
            std::cout << OtherRunEndedText << std::endl;
            wait = Wait::Over;
        }
        return !stopRequested();
    };
    try {
        const bool succeeded = backup.RunBackups(ForcedRunHour);
        std::cout << (succeeded ? "Ok" : "Wrong!") << std::endl;
        return succeeded ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return stopRequested() ? 128 + stopSignalNumber() : 1;
    }
}

}  // namespace vyn
