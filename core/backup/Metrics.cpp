#include "core/backup/Metrics.h"

#include "platform/Administrators.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/FileIo.h"
#include "platform/ProgramPaths.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>

namespace vyn {

namespace {

// A label's value as the exposition format writes it.
std::string labelValue(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// The shortest text that reads back as the same number.
std::string number(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, error == std::errc() ? end : text);
}

double epochSeconds(const QDateTime& moment) { return static_cast<double>(moment.toSecsSinceEpoch()); }

struct Metric {
    const char* name;
    const char* help;
    // The samples of one database: label text after database="..." (empty or ",phase=...") and
    // value; none when the state does not know it.
    std::function<std::vector<std::pair<std::string, double>>(const DatabaseState*)> samples;
};

std::vector<std::pair<std::string, double>> one(std::optional<double> value)
{
    return value ? std::vector<std::pair<std::string, double>>{{"", *value}}
                 : std::vector<std::pair<std::string, double>>{};
}

}  // namespace

std::string metricsText(const RunState& state, const std::vector<std::string>& databases)
{
    using Samples = std::vector<std::pair<std::string, double>>;
    const Metric metrics[] = {
        {"vyn_backup_last_success_timestamp_seconds",
         "When the database was last backed up whole, in seconds since 1970 (0: never).",
         [](const DatabaseState* s) { return one(s && s->lastSuccess ? epochSeconds(*s->lastSuccess) : 0.0); }},
        {"vyn_backup_last_attempt_timestamp_seconds", "When a run last tried to back up the database.",
         [](const DatabaseState* s) { return one(s ? std::optional(epochSeconds(s->lastAttempt)) : std::nullopt); }},
        {"vyn_backup_last_result", "Whether the last attempt backed up the database whole (1) or failed (0).",
         [](const DatabaseState* s) { return one(s ? std::optional(s->succeeded ? 1.0 : 0.0) : std::nullopt); }},
        {"vyn_backup_archive_bytes", "The size of the archive the last attempt made.",
         [](const DatabaseState* s) {
             return one(s && s->archiveBytes ? std::optional(static_cast<double>(*s->archiveBytes)) : std::nullopt);
         }},
        {"vyn_backup_duration_seconds",
         "How long the phases of the last attempt took: the server's backup, the restore test, the packing.",
         [](const DatabaseState* s) {
             Samples samples;
             if (s)
                 for (const auto& [phase, value] :
                      {std::pair{"server", s->serverSeconds}, std::pair{"restore_test", s->restoreTestSeconds},
                       std::pair{"pack", s->packSeconds}})
                     if (value)
                         samples.emplace_back(std::string(",phase=\"") + phase + "\"", *value);
             return samples;
         }},
        {"vyn_restore_test_last_result", "Whether the last restore test passed (1) or failed (0).",
         [](const DatabaseState* s) {
             return one(s && s->restoreTest != DatabaseReport::RestoreTest::Off
                            ? std::optional(s->restoreTest == DatabaseReport::RestoreTest::Passed ? 1.0 : 0.0)
                            : std::nullopt);
         }},
    };
    std::string text;
    for (const Metric& metric : metrics) {
        text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
        text += std::string("# TYPE ") + metric.name + " gauge\n";
        for (const std::string& database : databases) {
            const auto found = state.databases.find(database);
            for (const auto& [labels, value] :
                 metric.samples(found == state.databases.end() ? nullptr : &found->second))
                text += std::string(metric.name) + "{database=\"" + labelValue(database) + "\"" + labels + "} " +
                        number(value) + "\n";
        }
    }
    // The run as a whole, also when it failed before any database.
    if (state.lastRun) {
        text += "# HELP vyn_backup_run_last_result Whether the last run backed up every database (1) or failed (0).\n"
                "# TYPE vyn_backup_run_last_result gauge\n"
                "vyn_backup_run_last_result " +
                number(state.lastRun->succeeded ? 1.0 : 0.0) +
                "\n"
                "# HELP vyn_backup_run_last_timestamp_seconds When the last run ended, in seconds since 1970.\n"
                "# TYPE vyn_backup_run_last_timestamp_seconds gauge\n"
                "vyn_backup_run_last_timestamp_seconds " +
                number(epochSeconds(state.lastRun->ended)) + "\n";
    }
    return text;
}

void writeMetrics(const std::string& path, const std::string& text)
{
    const std::string refusal = format("Cannot write the metrics file \"%s\".", path.c_str());
    // The directory must be there already: a run makes none for the metrics.
    const std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory)
        throw Error(refusal, systemErrorText(errno));
    // What stands at the name is replaced only when it is a metrics file, a regular one.
    const std::string name = extractFileName(path);
    if (const std::optional<struct stat> existing = directory->entryStatus(name);
        existing && !S_ISREG(existing->st_mode))
        throw Error(refusal, "It is " + fileKindText(existing->st_mode) + ", not a regular file");
    // The temporary name begins with a dot and has no ".prom" at its end: the collector skips it.
    // The figures name every database: their owner and the administrators read them, and the
    // exporter's account through an access list of the directory (see the guide).
    std::optional<ReplacementFile> file = ReplacementFile::create(*directory, name, 0640);
    if (!file)
        throw Error(refusal, directory->whyNotOpened(name, errno));
    giveToAdministrators(file->fd());
    if (!writeAll(file->fd(), text) || !file->commit())
        throw Error(refusal, systemErrorText(errno));
}

}  // namespace vyn
