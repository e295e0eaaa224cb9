#include "core/backup/ServerBackup.h"

#include "core/backup/internal/ServiceBuffers.h"

namespace vyn {

ServiceOutcome backUpOnServer(const ServiceLogin& login, const std::string& databasePath,
                              const std::string& backupFilePath, std::chrono::milliseconds bound,
                              const KeepWaiting& keepWaiting)
{
    return ServiceTask(login, servicebuffers::backupRequest(databasePath, backupFilePath)).wait(bound, keepWaiting);
}

}  // namespace vyn
