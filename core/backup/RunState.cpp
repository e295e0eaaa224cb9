#include "core/backup/RunState.h"

#include "platform/Account.h"
#include "platform/Administrators.h"
#include "platform/Directory.h"
#include "platform/Error.h"
#include "platform/FileIo.h"
#include "platform/ProgramPaths.h"
#include "platform/ReplacementFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>

namespace vyn {

namespace {

constexpr int Version = 1;

const char* restoreTestText(DatabaseReport::RestoreTest test)
{
    switch (test) {
    case DatabaseReport::RestoreTest::Passed:
        return "passed";
    case DatabaseReport::RestoreTest::Failed:
        return "failed";
    case DatabaseReport::RestoreTest::Off:
        break;
    }
    return "off";
}

DatabaseReport::RestoreTest restoreTestOf(const QString& text)
{
    return text == "passed"   ? DatabaseReport::RestoreTest::Passed
           : text == "failed" ? DatabaseReport::RestoreTest::Failed
                              : DatabaseReport::RestoreTest::Off;
}

// A moment with its offset from UTC, so that a reader elsewhere reads the same moment.
QString momentText(const QDateTime& moment)
{
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject toJson(const DatabaseState& state)
{
    QJsonObject entry{{"lastAttempt", momentText(state.lastAttempt)},
                      {"result", state.succeeded ? "ok" : "failed"},
                      {"restoreTest", restoreTestText(state.restoreTest)}};
    if (!state.failure.empty())
        entry["failure"] = QString::fromStdString(state.failure);
    if (!state.reason.empty())
        entry["reason"] = QString::fromStdString(state.reason);
    if (state.lastSuccess)
        entry["lastSuccess"] = momentText(*state.lastSuccess);
    if (state.archiveBytes)
        entry["archiveBytes"] = static_cast<qint64>(*state.archiveBytes);
    for (const auto& [key, value] :
         {std::pair{"serverBackupSeconds", state.serverSeconds},
          std::pair{"restoreTestSeconds", state.restoreTestSeconds}, std::pair{"packSeconds", state.packSeconds}})
        if (value)
            entry[key] = *value;
    return entry;
}

std::optional<double> number(const QJsonObject& entry, const char* key)
{
    return entry.contains(key) ? std::optional<double>(entry[key].toDouble()) : std::nullopt;
}

DatabaseState fromJson(const QJsonObject& entry)
{
    DatabaseState state;
    state.lastAttempt = QDateTime::fromString(entry["lastAttempt"].toString(), Qt::ISODate);
    state.succeeded = entry["result"].toString() == "ok";
    state.failure = entry["failure"].toString().toStdString();
    state.reason = entry["reason"].toString().toStdString();
    if (entry.contains("lastSuccess"))
        state.lastSuccess = QDateTime::fromString(entry["lastSuccess"].toString(), Qt::ISODate);
    if (entry.contains("archiveBytes"))
        state.archiveBytes = static_cast<std::uint64_t>(entry["archiveBytes"].toInteger());
    state.serverSeconds = number(entry, "serverBackupSeconds");
    state.restoreTestSeconds = number(entry, "restoreTestSeconds");
    state.packSeconds = number(entry, "packSeconds");
    state.restoreTest = restoreTestOf(entry["restoreTest"].toString());
    return state;
}

QJsonObject toJson(const RunOutcome& outcome)
{
    QJsonObject entry{{"ended", momentText(outcome.ended)}, {"result", outcome.succeeded ? "ok" : "failed"}};
    if (!outcome.failure.empty())
        entry["failure"] = QString::fromStdString(outcome.failure);
    if (!outcome.reason.empty())
        entry["reason"] = QString::fromStdString(outcome.reason);
    return entry;
}

RunOutcome runOutcomeFromJson(const QJsonObject& entry)
{
    return {QDateTime::fromString(entry["ended"].toString(), Qt::ISODate), entry["result"].toString() == "ok",
            entry["failure"].toString().toStdString(), entry["reason"].toString().toStdString()};
}

[[noreturn]] void unreadable(const std::string& path, const std::string& reason)
{
    throw Error(format("Cannot read the state file \"%s\". %s", path.c_str(), reason.c_str()));
}

}  // namespace

std::string stateFilePath(const std::string& stateDirectory) { return stateDirectory + StateFileName; }

bool keepsMonitoringState(uid_t account)
{
    if (account == 0)
        return true;
    const std::optional<Account> services = lookUpAccount(std::string(ServicesAccount));
    return services && services->uid == account;
}

RunState readRunState(const std::string& path)
{
    const std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory)
        unreadable(path, systemErrorText(errno));
    const std::string name = extractFileName(path);
    const FileDescriptor fd = directory->openFile(name, O_RDONLY);
    if (!fd && errno == ENOENT)
        return {};
    if (!fd)
        unreadable(path, directory->whyNotOpened(name, errno));
    if (const std::string problem = fileProblem(fd.get(), keepsMonitoringState); !problem.empty())
        unreadable(path, problem);
    std::string content;
    if (!readAll(fd.get(), content))
        unreadable(path, systemErrorText(errno));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(content), &error);
    if (document.isNull() || !document.isObject() || document.object()["version"].toInt() != Version ||
        !document.object()["databases"].isObject())
        unreadable(path, document.isNull() ? error.errorString().toStdString() : "It is no state file of this version");
    RunState state;
    const QJsonObject databases = document.object()["databases"].toObject();
    for (auto entry = databases.begin(); entry != databases.end(); ++entry)
        state.databases[entry.key().toStdString()] = fromJson(entry.value().toObject());
    if (document.object()["lastRun"].isObject())
        state.lastRun = runOutcomeFromJson(document.object()["lastRun"].toObject());
    return state;
}

namespace {

// Reads the state file, changes it and replaces it whole; raises "Cannot write the state file".
template <typename Change>
void updateState(const std::string& path, Change change)
{
    const std::string refusal = format("Cannot write the state file \"%s\".", path.c_str());
    RunState state;
    try {
        state = readRunState(path);
    } catch (const Error& error) {
        throw Error(refusal, error.what());
    }
    change(state);

    QJsonObject databases;
    for (const auto& [database, databaseState] : state.databases)
        databases[QString::fromStdString(database)] = toJson(databaseState);
    QJsonObject document{{"version", Version}, {"databases", databases}};
    if (state.lastRun)
        document["lastRun"] = toJson(*state.lastRun);
    const QByteArray text = QJsonDocument(document).toJson();

    const std::optional<Directory> directory = Directory::open(extractFilePath(path));
    if (!directory)
        throw Error(refusal, systemErrorText(errno));
    // The administrators read it; nobody else learns which databases there are.
    std::optional<ReplacementFile> file = ReplacementFile::create(*directory, extractFileName(path), 0640);
    if (!file)
        throw Error(refusal, systemErrorText(errno));
    giveToAdministrators(file->fd());
    if (!writeAll(file->fd(), std::string_view(text.constData(), static_cast<size_t>(text.size()))) || !file->commit())
        throw Error(refusal, systemErrorText(errno));
}

}  // namespace

void recordDatabase(const std::string& path, const DatabaseReport& report)
{
    updateState(path, [&](RunState& state) {
        DatabaseState& entry = state.databases[report.database];
        const std::optional<QDateTime> lastSuccess = report.succeeded ? report.started : entry.lastSuccess;
        entry = DatabaseState{report.started,     report.succeeded,    report.failure,       report.reason,
                              lastSuccess,        report.archiveBytes, report.serverSeconds, report.restoreTestSeconds,
                              report.packSeconds, report.restoreTest};
    });
}

void recordRun(const std::string& path, const RunOutcome& outcome)
{
    updateState(path, [&](RunState& state) { state.lastRun = outcome; });
}

}  // namespace vyn
