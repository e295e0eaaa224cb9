#include "host/StatusCheck.h"

#include "core/Shared.h"
#include "core/backup/BackupStatus.h"
#include "core/backup/RunState.h"
#include "platform/Clock.h"
#include "platform/ProgramPaths.h"

#include <iostream>

namespace vyn {

int runStatusCheck()
{
    const DataDirectories data = dataDirectoriesFor(executableDirectory());
    const BackupStatus status = backupStatus(data.settings + SettingsFileName, stateFilePath(data.state), now());
    std::cout << status.text << std::flush;
    return status.exitCode;
}

}  // namespace vyn
