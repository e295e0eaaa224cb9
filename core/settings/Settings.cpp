#include "core/settings/Settings.h"

#include "core/settings/SettingsValues.h"
#include "platform/Error.h"
#include "platform/LocaleText.h"

#include <array>

namespace vyn {

namespace {

using settings::MailSection;
using settings::SetsSection;

// The settings file, one row a key, in the order of the enumeration.
// clang-format off
constexpr std::array Definitions{
    // setting                        section      key                    kind                  default
    SettingDefinition{Setting::DestDir,             SetsSection, "DestDir",             SettingKind::Path,    ""},
    SettingDefinition{Setting::MirrorDestDir,       SetsSection, "MirrorDestDir",       SettingKind::Path,    ""},
    SettingDefinition{Setting::NetBackDir,          SetsSection, "Net_BackDir",         SettingKind::Path,    ""},
    SettingDefinition{Setting::FbBackPath,          SetsSection, "FB_BackPath",         SettingKind::Path,    ""},
    SettingDefinition{Setting::PackBest,            SetsSection, "PackBest",            SettingKind::Flag,    ""},
    SettingDefinition{Setting::PackTest,            SetsSection, "PackTest",            SettingKind::Flag,    ""},
    SettingDefinition{Setting::ServerName,          SetsSection, "ServerName",          SettingKind::Text,    "127.0.0.1"},
    SettingDefinition{Setting::StartHour,           SetsSection, "StartHour",           SettingKind::Hour,    "23"},
    SettingDefinition{Setting::GuardHour,           SetsSection, "GuardHour",           SettingKind::Hour,    "1"},
    SettingDefinition{Setting::MailHost,            MailSection, "Host",                SettingKind::Text,    ""},
    SettingDefinition{Setting::MailTo,              MailSection, "Mail",                SettingKind::Text,    ""},
    SettingDefinition{Setting::LastDate,            SetsSection, "LastDate",            SettingKind::Date,    ""},
    // How long a run waits for the server to back up one database; not shown by the window.
    SettingDefinition{Setting::ServerBackupTimeout, SetsSection, "ServerBackupTimeout", SettingKind::Seconds, "21600"},
    // How long the packer may pack one backup file; not shown by the window.
    SettingDefinition{Setting::PackTimeout,         SetsSection, "PackTimeout",         SettingKind::Seconds, "3000"},
    // Whether the server restores each backup file into a scratch database to test it.
    SettingDefinition{Setting::TestRestore,         SetsSection, "TestRestore",         SettingKind::Flag,    ""},
    // Where the run writes its figures for a monitoring system; empty: nowhere.
    SettingDefinition{Setting::MetricsFile,         SetsSection, "MetricsFile",         SettingKind::Path,    ""},
    // Whether a failed run mails at once (when Host and Mail are set); only "0" turns it off.
    SettingDefinition{Setting::MailOnFailure,       MailSection, "OnFailure",           SettingKind::Flag,    "1"},
    // The password every archive of a run is encrypted with, stored protected; empty: none.
    SettingDefinition{Setting::ArchivePassword,     SetsSection, "ArchivePassword",     SettingKind::Text,    ""},
    // "1": a failed database does not end the run, every database is tried; not shown by the window.
    SettingDefinition{Setting::ContinueAfterFailure, SetsSection, "ContinueAfterFailure", SettingKind::Flag,  ""},
};
// clang-format on

// Row i is the setting numbered i, so a setting's row is found by its number.
constexpr bool rowsInOrder()
{
    for (size_t index = 0; index < Definitions.size(); ++index)
        if (static_cast<size_t>(Definitions[index].setting) != index)
            return false;
    return true;
}
static_assert(rowsInOrder(), "the table's rows follow the order of the settings");

int defaultNumber(const SettingDefinition& definition) { return std::stoi(definition.defaultText); }

}  // namespace

const SettingDefinition& settingDefinition(Setting setting) { return Definitions.at(static_cast<size_t>(setting)); }

std::chrono::seconds defaultSeconds(Setting setting)
{
    return std::chrono::seconds(defaultNumber(settingDefinition(setting)));
}

std::span<const SettingDefinition> settingDefinitions() { return Definitions; }

Settings::Settings(ProfileSnapshot snapshot)
    : snapshot_(std::move(snapshot)), sources_(snapshot_.sectionValues(settings::SourceFilesSection))
{}

Settings Settings::read(const std::string& path) { return Settings(PrivateProfile(path).snapshot()); }

std::optional<std::string> Settings::stored(Setting setting) const
{
    const SettingDefinition& definition = settingDefinition(setting);
    return snapshot_.value(definition.section, definition.key);
}

bool Settings::has(Setting setting) const { return stored(setting).has_value(); }

std::string Settings::text(Setting setting) const
{
    const SettingDefinition& definition = settingDefinition(setting);
    const std::string value = stored(setting).value_or(definition.defaultText);
    constexpr size_t Fits = PrivateProfile::ValueBufferChars - 1;
    if (value.size() <= Fits)
        return value;
    if (definition.kind == SettingKind::Path)
        throw SettingTooLong(
            format("The value of %s in [%s] is longer than %zu characters", definition.key, definition.section, Fits),
            "A path cut short would name another place; shorten it");
    return value.substr(0, Fits);
}

std::string Settings::shownText(Setting setting) const
{
    const SettingDefinition& definition = settingDefinition(setting);
    if (definition.kind == SettingKind::Path)
        return stored(setting).value_or(definition.defaultText);
    return text(setting);
}

bool Settings::flag(Setting setting) const { return flagValue(text(setting)); }

std::uint16_t Settings::hour(Setting setting) const
{
    return hourValue(text(setting), defaultNumber(settingDefinition(setting)));
}

std::chrono::seconds Settings::seconds(Setting setting) const
{
    long long value = 0;
    if (!isWholeNumber(text(setting), value) || value <= 0)
        return defaultSeconds(setting);
    return std::chrono::seconds(value);
}

std::optional<QDate> Settings::date(Setting setting) const
{
    const std::optional<std::string> value = stored(setting);
    return value ? parseShortDate(*value) : std::nullopt;
}

SettingsChange& SettingsChange::set(Setting setting, const std::string& text)
{
    const SettingDefinition& definition = settingDefinition(setting);
    changes_.push_back(ProfileChange::write(definition.section, definition.key, text));
    return *this;
}

SettingsChange& SettingsChange::replaceSources(const std::vector<std::pair<std::string, std::string>>& entries)
{
    changes_.push_back(ProfileChange::erase(settings::SourceFilesSection));
    for (const auto& [database, value] : entries)
        changes_.push_back(ProfileChange::write(settings::SourceFilesSection, database, value));
    return *this;
}

void SettingsChange::apply(const std::string& path) const { PrivateProfile(path).update(changes_); }

std::string hourTextToSave(Setting setting, const std::string& text)
{
    long long value = defaultNumber(settingDefinition(setting));
    if (!isWholeNumber(text, value))
        value = defaultNumber(settingDefinition(setting));
    return std::to_string(value);
}

}  // namespace vyn
