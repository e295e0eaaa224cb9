#pragma once
#include "platform/Error.h"
#include "platform/PrivateProfile.h"

#include <QDate>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

// The settings file "Vyn.ini" as one typed model, shared by the backup run, the guard and the
// settings window: every key with its section, the kind of value it holds and its default is one
// row of one table (settingDefinition), and each kind is read by one rule. A new key is one more
// row. The database entries of [SourceFiles] are read whole, whatever the section's length.

// Every value of the file, in the order the window writes its eleven: a file the window creates
// holds them so.
enum class Setting {
    DestDir,
    MirrorDestDir,
    NetBackDir,
    FbBackPath,
    PackBest,
    PackTest,
    ServerName,
    StartHour,
    GuardHour,
    MailHost,
    MailTo,
    LastDate,
    ServerBackupTimeout,
    PackTimeout,
    TestRestore,
    MetricsFile,
    MailOnFailure,
    ArchivePassword,
    ContinueAfterFailure,
};

enum class SettingKind {
    // Text as it stands, cut to the value buffer (2047 characters), as every reader has it.
    Text,
    // A path: one longer than the value buffer is an error that names the key (SettingTooLong),
    // never a shorter path somewhere else.
    Path,
    // True exactly for "1"; any other text, an absent key included, is false.
    Flag,
    // An hour of the day as a whole number; the default for a text that is none (the empty text
    // included); a whole number outside 0..65535 cannot be held: "Range check error".
    Hour,
    // A number of seconds: the default for anything but a positive whole number.
    Seconds,
    // A date in the reading process's short date format.
    Date,
};

struct SettingDefinition {
    Setting setting;
    const char* section;
    const char* key;
    SettingKind kind;
    // What an absent key reads as (Date: none; each reader has its own fallback date).
    const char* defaultText;
};

const SettingDefinition& settingDefinition(Setting setting);
// What a Seconds setting reads as when it is absent.
std::chrono::seconds defaultSeconds(Setting setting);
// Every row, in the order of the settings.
std::span<const SettingDefinition> settingDefinitions();

namespace settings {
inline constexpr const char* SetsSection = "Sets";
inline constexpr const char* MailSection = "Mail";
inline constexpr const char* SourceFilesSection = "SourceFiles";
}  // namespace settings

// A path value too long for the value buffer.
class SettingTooLong : public Error {
public:
    using Error::Error;
};

// The settings file as read at one moment.
class Settings {
public:
    // Reads the whole file at once. No file: exists() is false and every key has its default.
    // Raises "Cannot open file "%s". %s" when something other than the settings file stands
    // at its name (see PrivateProfile).
    static Settings read(const std::string& path);

    bool exists() const { return snapshot_.exists(); }
    // Whether the key is in the file (present with an empty value counts).
    bool has(Setting setting) const;

    // The value as text: as it stands, the default when absent; cut to the value buffer except
    // for a path, which raises SettingTooLong ("The value of DestDir in [Sets] is longer than
    // 2047 characters") when it does not fit.
    std::string text(Setting setting) const;
    // The same, but a path whole, however long: what the window shows and saves back, so that a
    // save never cuts it.
    std::string shownText(Setting setting) const;
    bool flag(Setting setting) const;
    std::uint16_t hour(Setting setting) const;
    std::chrono::seconds seconds(Setting setting) const;
    // Nothing when the key is absent or its text is no date.
    std::optional<QDate> date(Setting setting) const;

    // [SourceFiles]: every key line in file order, each with the value of its key's first line.
    const std::vector<std::pair<std::string, std::string>>& sources() const { return sources_; }

private:
    explicit Settings(ProfileSnapshot snapshot);
    std::optional<std::string> stored(Setting setting) const;

    ProfileSnapshot snapshot_;
    std::vector<std::pair<std::string, std::string>> sources_;
};

// Changes to the settings file, made in one update (see PrivateProfile::update): a reader sees
// the file before all of them or after all of them, and every key they do not name stays.
class SettingsChange {
public:
    SettingsChange& set(Setting setting, const std::string& text);
    // [SourceFiles] erased and written anew with the entries, in their order.
    SettingsChange& replaceSources(const std::vector<std::pair<std::string, std::string>>& entries);
    // Raises "Unable to write to %s" with its reason.
    void apply(const std::string& path) const;

private:
    std::vector<ProfileChange> changes_;
};

// The text the window saves for an hour box: the decimal form of the text when it is a whole
// number, the key's default otherwise.
std::string hourTextToSave(Setting setting, const std::string& text);

}  // namespace vyn
