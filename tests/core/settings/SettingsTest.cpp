// One model of the settings file for every reader and writer: the run and the guard read what
// the model reads, a file written by the window's save or the run's LastDate is read back the
// same by all, and nothing is cut short.
#include "core/settings/Settings.h"

#include "core/backup/RunSettings.h"
#include "core/guard/GuardCheck.h"
#include "platform/Error.h"
#include "platform/PrivateProfile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SettingsFiles.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

using namespace vyn;

namespace {

Setting settingFor(const std::string& key)
{
    for (const SettingDefinition& definition : settingDefinitions())
        if (definition.key == key)
            return definition.setting;
    throw std::invalid_argument(key);
}

// The hour the model reads, or -1 for "Range check error".
int hourOrRangeError(const Settings& settings, Setting setting)
{
    try {
        return settings.hour(setting);
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Range check error");
        return -1;
    }
}

class SettingsModelTest : public testing::Test {
protected:
    std::string write(const std::string& content)
    {
        writeAll(path, content);
        return path;
    }

    ScratchDir dir;
    std::string path = dir.file("Vyn.ini");
};

TEST_F(SettingsModelTest, TheModelTheRunAndTheGuardReadEveryFileAlike)
{
    for (const SettingsFileCase& c : settingsFileCases()) {
        SCOPED_TRACE(c.name);
        const Settings settings = Settings::read(write(c.content));
        EXPECT_EQ(settings.text(Setting::DestDir), c.destDir);
        EXPECT_EQ(settings.text(Setting::ServerName), c.serverName);
        EXPECT_EQ(settings.text(Setting::StartHour), c.startHourText);
        EXPECT_EQ(hourOrRangeError(settings, Setting::StartHour), c.startHour);
        EXPECT_EQ(settings.text(Setting::GuardHour), c.guardHourText);
        EXPECT_EQ(hourOrRangeError(settings, Setting::GuardHour), c.guardHour);
        EXPECT_EQ(settings.flag(Setting::PackBest), c.packBest);
        EXPECT_EQ(settings.flag(Setting::PackTest), c.packTest);
        EXPECT_EQ(settings.text(Setting::MailHost), c.mailHost);
        EXPECT_EQ(settings.text(Setting::MailTo), c.mailTo);
        EXPECT_EQ(settings.has(Setting::LastDate), c.lastDate.has_value());
        if (c.lastDate)
            EXPECT_EQ(settings.text(Setting::LastDate), *c.lastDate);
        EXPECT_EQ(settings.sources().size(), c.sources);

        // The run.
        if (c.startHour >= 0) {
            const RunSettings run = RunSettings::read(settings);
            EXPECT_EQ(run.destDir, c.destDir);
            EXPECT_EQ(run.startHour, c.startHour);
            EXPECT_EQ(run.packBest, c.packBest);
            EXPECT_EQ(run.packTest, c.packTest);
            const RunSources sources = RunSources::read(settings);
            EXPECT_EQ(sources.serverName, c.serverName);
            EXPECT_EQ(sources.entries, settings.sources());
        } else {
            EXPECT_THROW(RunSettings::read(settings), Error);
        }

        // The guard, at its hour, two days after the last success (or none).
        if (c.guardHour >= 0 && c.guardHour < 24) {
            const QDateTime moment(QDate(2026, 12, 17), QTime(c.guardHour, 0));
            const GuardFinding finding = checkLastBackup(path, moment);
            EXPECT_EQ(finding.mailHost, c.mailHost);
            EXPECT_EQ(finding.mailTo, c.mailTo);
            EXPECT_EQ(finding.stale, !settings.date(Setting::LastDate) ||
                                         std::abs(settings.date(Setting::LastDate)->daysTo(moment.date())) > 1);
        } else if (c.guardHour < 0) {
            EXPECT_THROW(checkLastBackup(path, QDateTime(QDate(2026, 12, 17), QTime(1, 0))), Error);
        }
    }
}

TEST_F(SettingsModelTest, APathLongerThanTheValueBufferIsAnErrorThatNamesItsKey)
{
    const std::string fits(2047, 'p');
    EXPECT_EQ(Settings::read(write("[Sets]\r\nDestDir=" + fits + "\r\n")).text(Setting::DestDir), fits);
    for (const char* key : {"DestDir", "MirrorDestDir", "FB_BackPath", "Net_BackDir"}) {
        SCOPED_TRACE(key);
        const Settings settings = Settings::read(write(std::string("[Sets]\r\n") + key + "=" + fits + "x\r\n"));
        // The window shows it whole, so that its save does not cut it either.
        EXPECT_EQ(settings.shownText(settingFor(key)), fits + "x");
        try {
            RunSettings::read(settings);
            ADD_FAILURE() << "a shorter path was taken";
        } catch (const SettingTooLong& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("The value of ") + key + " in [Sets] is longer than 2047 characters");
        }
    }
}

TEST_F(SettingsModelTest, WhatTheWindowSavesAndTheRunRecordsIsReadBackInTheFilesOrder)
{
    // The window's save of a new file, then the run's LastDate, then the window's next save.
    const std::vector<std::pair<std::string, std::string>> sources = {{"/db/One.fdb", "u;p=q;r"}, {"/db/two.fdb", ""}};
    auto saveAsTheWindow = [&] {
        SettingsChange()
            .set(Setting::DestDir, "/var/backups/vyn")
            .set(Setting::MirrorDestDir, "")
            .set(Setting::NetBackDir, "")
            .set(Setting::FbBackPath, "")
            .set(Setting::PackBest, "1")
            .set(Setting::PackTest, "0")
            .set(Setting::ServerName, "")
            .set(Setting::StartHour, hourTextToSave(Setting::StartHour, "07"))
            .set(Setting::GuardHour, hourTextToSave(Setting::GuardHour, "x"))
            .set(Setting::MailHost, "mx")
            .set(Setting::MailTo, "a@b")
            .replaceSources(sources)
            .apply(path);
    };
    saveAsTheWindow();
    SettingsChange().set(Setting::LastDate, "12/16/26").apply(path);
    saveAsTheWindow();

    EXPECT_EQ(readAll(path), "[Sets]\r\nDestDir=/var/backups/vyn\r\nMirrorDestDir=\r\nNet_BackDir=\r\nFB_BackPath=\r\n"
                             "PackBest=1\r\nPackTest=0\r\nServerName=\r\nStartHour=7\r\nGuardHour=1\r\n"
                             "LastDate=12/16/26\r\n[Mail]\r\nHost=mx\r\nMail=a@b\r\n[SourceFiles]\r\n"
                             "/db/One.fdb=u;p=q;r\r\n/db/two.fdb=\r\n");
    const Settings settings = Settings::read(path);
    EXPECT_EQ(settings.sources(), sources);
    EXPECT_EQ(settings.text(Setting::ServerName), "");
    EXPECT_EQ(settings.hour(Setting::StartHour), 7);
    EXPECT_EQ(settings.date(Setting::LastDate), QDate(2026, 12, 16));
    EXPECT_EQ(checkLastBackup(path, QDateTime(QDate(2026, 12, 17), QTime(1, 0))).stale, false);
}

// Each value is one row of the table: named once, in one section, with a default that its
// kind reads.
TEST_F(SettingsModelTest, EverySettingIsOneRowOfTheTable)
{
    std::set<std::pair<std::string, std::string>> names;
    const Settings none = Settings::read(path);
    for (const SettingDefinition& definition : settingDefinitions()) {
        const Setting setting = definition.setting;
        SCOPED_TRACE(definition.key);
        EXPECT_TRUE(names.emplace(definition.section, definition.key).second);
        EXPECT_FALSE(none.has(setting));
        EXPECT_EQ(none.text(setting), definition.defaultText);
        if (definition.kind == SettingKind::Seconds)
            EXPECT_EQ(none.seconds(setting).count(), std::stoll(definition.defaultText));
    }
}

// The manual page Vyn.ini(5) describes every key of the model, in its section, with the model's
// default, and no key the model lacks: the page and the readers never disagree.
TEST(SettingsManualTest, ThePageNamesEveryKeyWithItsDefaultAndNoOther)
{
    const std::string source = readAll(VYN_SOURCE_DIR "/core/settings/VynIni.manual");
    const size_t keys = source.find("\n# KEYS\n");
    ASSERT_NE(keys, std::string::npos);
    const std::string section = source.substr(keys, source.find("\n# ", keys + 1) - keys);
    // Each key: a line "[Section] Key", its description on the indented line after it.
    std::map<std::string, std::string> described;
    std::istringstream lines(section);
    std::string line, term;
    while (std::getline(lines, line)) {
        if (line.starts_with("[") && line.find("[SourceFiles]") != 0)
            described[term = line] = "";
        else if (line.starts_with("  ") && !term.empty())
            described[term] += line;
    }
    std::set<std::string> inTheModel;
    for (const SettingDefinition& definition : settingDefinitions()) {
        const std::string name = std::string("[") + definition.section + "] " + definition.key;
        inTheModel.insert(name);
        const auto found = described.find(name);
        ASSERT_NE(found, described.end()) << name << " is not on the page";
        if (*definition.defaultText)
            EXPECT_NE(found->second.find(std::string("Default: ") + definition.defaultText + "."), std::string::npos)
                << name << ": " << found->second;
    }
    for (const auto& [name, text] : described)
        EXPECT_TRUE(inTheModel.count(name)) << name << " is on the page but not in the model";
}

}  // namespace
