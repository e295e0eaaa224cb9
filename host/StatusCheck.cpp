#include "host/StatusCheck.h"

#include "core/Shared.h"
#include "core/backup/BackupStatus.h"
#include "core/backup/RunState.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/ProgramPaths.h"

#include <iostream>

namespace vyn {

int runStatusCheck()
{
    BackupStatus status;
    try {
        const DataDirectories data = dataDirectoriesFor(executableDirectory());
        status = backupStatus(data.settings + SettingsFileName, stateFilePath(data.state), now());
    } catch (const Error& error) {
        // The installed paths themselves could not be read: monitoring still gets its answer.
        status = unknownStatus(std::string(error.what()) + " " + error.reason());
    }
    std::cout << status.text << std::flush;
    return status.exitCode;
}

}  // namespace vyn
