#include "core/backup/BackupStatus.h"

#include "core/backup/RunSettings.h"
#include "core/backup/RunState.h"
#include "core/backup/StoreNames.h"
#include "core/settings/Settings.h"
#include "platform/Administrators.h"
#include "platform/Error.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace vyn {

namespace {

enum Severity { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

const char* severityName(int severity)
{
    static const char* const Names[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    return Names[severity];
}

// The last scheduled start at or before the moment; a start hour that is no hour of the day
// never comes, and then the moment itself is the measure.
QDateTime lastScheduledStart(int startHour, const QDateTime& now)
{
    if (startHour > 23)
        return now;
    QDateTime start(now.date(), QTime(startHour, 0));
    return start <= now ? start : start.addDays(-1);
}

// A label of performance data: quoted, a quote in it doubled.
std::string label(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

std::string momentText(const QDateTime& moment) { return moment.toString("yyyy-MM-dd HH:mm:ss").toStdString(); }

}  // namespace

BackupStatus unknownStatus(const std::string& why) { return {Unknown, std::string("VYN UNKNOWN - ") + why + "\n"}; }

BackupStatus backupStatus(const std::string& settingsFile, const std::string& stateFile, const QDateTime& now)
{
    // A settings file this account may not reach is not a missing one: say which, and who may.
    struct stat settingsInfo {};
    const bool reached = ::stat(settingsFile.c_str(), &settingsInfo) == 0;
    if (!reached && errno == EACCES)
        return unknownStatus("the settings file " + settingsFile + " cannot be read: " + systemErrorText(EACCES) +
                             "; run /STATUS as root, as " + ServicesAccount + " or as a member of " +
                             AdministratorsGroup);
    if (!reached || S_ISDIR(settingsInfo.st_mode))
        return unknownStatus("no settings file " + settingsFile);
    std::vector<std::string> databases;
    int startHour = 0;
    RunState state;
    try {
        const Settings settings = Settings::read(settingsFile);
        databases = RunSources::read(settings).databases();
        startHour = settings.hour(Setting::StartHour);
        state = readRunState(stateFile);
    } catch (const Error& error) {
        return unknownStatus(error.what());
    }
    if (databases.empty())
        return unknownStatus("no database is configured in " + settingsFile);

    const QDateTime due = lastScheduledStart(startHour, now).addDays(-1);
    int overall = Ok;
    int current = 0;
    std::string lines;
    std::string performance;
    for (const std::string& database : databases) {
        const auto found = state.databases.find(database);
        const DatabaseState* entry = found == state.databases.end() ? nullptr : &found->second;
        int severity = Ok;
        std::string said;
        if (!entry || !entry->lastSuccess) {
            severity = Critical;
            said = entry ? "never backed up; last attempt " + momentText(entry->lastAttempt) + ": " + entry->failure +
                               " " + entry->reason
                         : "never backed up";
        } else if (!entry->succeeded) {
            severity = Critical;
            said = "last attempt " + momentText(entry->lastAttempt) + " failed: " + entry->failure + " " +
                   entry->reason + "; last success " + momentText(*entry->lastSuccess);
        } else {
            severity = *entry->lastSuccess >= due ? Ok : Warning;
            said = "last success " + momentText(*entry->lastSuccess) +
                   (severity == Ok ? "" : ", more than a day before the last scheduled start");
            if (entry->archiveBytes)
                said += format(", archive %llu bytes", static_cast<unsigned long long>(*entry->archiveBytes));
            if (entry->restoreTest == DatabaseReport::RestoreTest::Passed)
                said += ", restore test passed";
        }
        overall = std::max(overall, severity);
        current += severity == Ok;
        lines += database + ": " + severityName(severity) + " - " + said + "\n";
        const std::string name = databaseFileName(database);
        if (entry && entry->lastSuccess)
            performance += " " + label(name + " age") + "=" +
                           std::to_string(std::max<qint64>(0, entry->lastSuccess->secsTo(now))) + "s";
        if (entry && entry->archiveBytes)
            performance += " " + label(name + " archive") + "=" + std::to_string(*entry->archiveBytes) + "B";
    }
    std::string summary =
        format("%d of %zu databases backed up within a day of their schedule", current, databases.size());
    // A run that failed before it reached a database left no database's entry behind, and the
    // earlier successes must not make it look well.
    if (state.lastRun && !state.lastRun->succeeded) {
        overall = Critical;
        std::string failed = "the last run, ended " + momentText(state.lastRun->ended) +
                             ", failed: " + state.lastRun->failure + " " + state.lastRun->reason;
        // The first "|" starts the performance data.
        std::replace(failed.begin(), failed.end(), '|', '/');
        summary = failed + "; " + summary;
    }
    return {overall, std::string("VYN ") + severityName(overall) + " - " + summary + " |" + performance + "\n" + lines};
}

}  // namespace vyn
