#include "core/backup/RunSettings.h"

#include "core/settings/Settings.h"
#include "core/settings/SettingsValues.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"

#include <algorithm>

namespace vyn {

RunSettings RunSettings::read(const Settings& file)
{
    RunSettings run;
    run.destDir = file.text(Setting::DestDir);
    run.mirrorDir = file.text(Setting::MirrorDestDir);
    run.fbBackPath = file.text(Setting::FbBackPath);
    run.netBackDir = file.text(Setting::NetBackDir);
    run.packBest = file.flag(Setting::PackBest);
    run.packTest = file.flag(Setting::PackTest);
    run.testRestore = file.flag(Setting::TestRestore);
    run.continueAfterFailure = file.flag(Setting::ContinueAfterFailure);
    run.startHour = file.hour(Setting::StartHour);
    run.serverBackupTimeout = file.seconds(Setting::ServerBackupTimeout);
    run.packTimeout = file.seconds(Setting::PackTimeout);
    run.archivePassword = file.text(Setting::ArchivePassword);
    return run;
}

std::string plainArchivePassword(const RunSettings& settings)
{
    try {
        return passwordFromPart(settings.archivePassword);
    } catch (const Error& error) {
        throw Error("The archive password (ArchivePassword in [Sets]) cannot be read", error.wholeText());
    }
}

RunSources RunSources::read(const Settings& file) { return {file.text(Setting::ServerName), file.sources()}; }

std::vector<std::string> RunSources::databases() const
{
    std::vector<std::string> distinct;
    for (const auto& [database, value] : entries)
        if (std::find(distinct.begin(), distinct.end(), database) == distinct.end())
            distinct.push_back(database);
    return distinct;
}

Credentials credentialsOf(const std::string& value)
{
    const SourceEntry entry = splitSourceValue(value);
    return {entry.user, entry.hasPasswordPart ? passwordFromPart(entry.passwordPart) : std::string()};
}

}  // namespace vyn
