#include "core/backup/RunSettings.h"

#include "core/SettingsValues.h"
#include "core/Shared.h"
#include "platform/DataProtection.h"
#include "platform/PrivateProfile.h"

namespace vyn {

RunSettings RunSettings::read(const PrivateProfile& file)
{
    using namespace settings;
    RunSettings run;
    run.destDir = file.readString(SetsSection, DestDirKey, "");
    run.mirrorDir = file.readString(SetsSection, MirrorDestDirKey, "");
    run.fbBackPath = file.readString(SetsSection, FbBackPathKey, "");
    run.netBackDir = file.readString(SetsSection, NetBackDirKey, "");
    run.packBest = flagValue(file.readString(SetsSection, PackBestKey, ""));
    run.packTest = flagValue(file.readString(SetsSection, PackTestKey, ""));
    run.startHour =
        hourValue(file.readString(SetsSection, StartHourKey, std::to_string(DefaultStartHour)), DefaultStartHour);
    long long timeout = 0;
    if (isWholeNumber(file.readString(SetsSection, ServerBackupTimeoutKey, ""), timeout) && timeout > 0)
        run.serverBackupTimeout = std::chrono::seconds(timeout);
    return run;
}

RunSources RunSources::read(const PrivateProfile& file)
{
    using namespace settings;
    return {file.readString(SetsSection, ServerNameKey, DefaultServerName), file.readSectionValues(SourceFilesSection)};
}

Credentials credentialsOf(const std::string& value)
{
    const SourceEntry entry = splitSourceValue(value);
    return {entry.user, entry.hasPasswordPart ? passwordFromPart(entry.passwordPart) : std::string()};
}

}  // namespace vyn
