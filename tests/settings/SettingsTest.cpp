// Loading and saving the settings: the load table with its defaults, the save table with its
// conversions, the source list with its protected passwords, and the edge cases of both.
#include "platform/Clock.h"
#include "platform/DataProtection.h"
#include "platform/LocaleText.h"
#include "platform/PrivateProfile.h"
#include "tests/settings/WindowTest.h"
#include "tests/support/SettingsFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using vyn::PrivateProfile;

class SettingsTest : public testing::Test, public WindowFiles {
protected:
    void SetUp() override { create(); }

    void load(const std::string& content)
    {
        writeAll(ini, content);
        show();
    }
    std::string value(const std::string& section, const std::string& key)
    {
        return PrivateProfile(ini).readString(section, key, "<missing>");
    }
    std::vector<std::pair<std::string, std::string>> sources()
    {
        return PrivateProfile(ini).readSectionValues("SourceFiles");
    }
    std::string memoText() { return text(form->MFiles->toPlainText()); }

    const std::string today = vyn::shortDateText(vyn::now().date());
};

// The window shows every file of the table as the settings model, and so the run and the
// guard, read it.
TEST_F(SettingsTest, TheWindowShowsEveryFileAsTheRunAndTheGuardReadIt)
{
    for (const SettingsFileCase& c : settingsFileCases()) {
        SCOPED_TRACE(c.name);
        create();
        load(c.content);
        EXPECT_EQ(text(form->EdDestDir->text()), c.destDir);
        EXPECT_EQ(text(form->EdSrvName->text()), c.serverName);
        EXPECT_EQ(text(form->EdStartHour->text()), c.startHourText);
        EXPECT_EQ(text(form->EdGuardHour->text()), c.guardHourText);
        EXPECT_EQ(form->ChPack->isChecked(), c.packBest);
        EXPECT_EQ(form->ChTest->isChecked(), c.packTest);
        EXPECT_EQ(text(form->EdHost->text()), c.mailHost);
        EXPECT_EQ(text(form->EdMail->text()), c.mailTo);
        EXPECT_EQ(text(form->EdLastDate->text()), c.lastDate.value_or(today));
        const QString sources = form->MFiles->toPlainText();
        EXPECT_EQ(sources.isEmpty() ? 0 : sources.count(u'\n') + 1, static_cast<qsizetype>(c.sources));
    }
}

TEST_F(SettingsTest, FirstStartShowsTheInitialContentsAndTheCloseWritesEveryValue)
{
    show();
    EXPECT_EQ(text(form->MLog->toPlainText()), "log");
    EXPECT_EQ(text(form->EdStartHour->text()), "23");
    ASSERT_TRUE(close());

    EXPECT_EQ(readAll(ini).substr(0, readAll(ini).find("[SourceFiles]")),
              "[Sets]\r\nDestDir=/var/backups/vyn\r\nMirrorDestDir=\r\nNet_BackDir=/mnt/fbserver/backup\r\n"
              "FB_BackPath=/home/soft\r\nPackBest=0\r\nPackTest=0\r\nServerName=192.168.0.10\r\nStartHour=23\r\n"
              "GuardHour=1\r\nTestRestore=0\r\n[Mail]\r\nHost=mail.example.com\r\nMail=backup-admin@example.com\r\n");
    ASSERT_EQ(sources().size(), 1u);
    EXPECT_EQ(sources()[0].first, "/var/lib/firebird/data/base1.fdb");
    const std::string value = sources()[0].second;
    ASSERT_EQ(value.substr(0, 7), "sysdba;");
    EXPECT_TRUE(vyn::isProtected(value.substr(7)));
    EXPECT_EQ(vyn::unprotectSecret(value.substr(7)), "quillbeam");
    EXPECT_EQ(readAll(ini).find("quillbeam"), std::string::npos);
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

TEST_F(SettingsTest, LoadPutsEachValueIntoItsControlAndEachMissingKeyGivesItsDefault)
{
    struct Row {
        const char* section;
        const char* key;
        const char* stored;
        QLineEdit* vyn::TForm1::*control;
        std::string missing;  // shown when the key is absent
    };
    const std::vector<Row> rows{
        {"Sets", "DestDir", "/srv/store", &vyn::TForm1::EdDestDir, ""},
        {"Sets", "MirrorDestDir", "/srv/mirror", &vyn::TForm1::EdMirror, ""},
        {"Sets", "Net_BackDir", "/mnt/share", &vyn::TForm1::EdNetBackDir, ""},
        {"Sets", "FB_BackPath", "c:/fb/back", &vyn::TForm1::EdFBBackDir, ""},
        {"Sets", "LastDate", "12/01/26", &vyn::TForm1::EdLastDate, today},
        {"Mail", "Host", "smtp.local", &vyn::TForm1::EdHost, ""},
        {"Mail", "Mail", "ops@local", &vyn::TForm1::EdMail, ""},
        {"Sets", "ServerName", "db.local", &vyn::TForm1::EdSrvName, "127.0.0.1"},
    };
    std::string full = "[Sets]\r\nStartHour=07\r\nGuardHour=5\r\n";
    for (const Row& row : rows)
        if (std::string(row.section) == "Sets")
            full += std::string(row.key) + "=" + row.stored + "\r\n";
    full += "[Mail]\r\nHost=smtp.local\r\nMail=ops@local\r\n";
    load(full);
    for (const Row& row : rows)
        EXPECT_EQ(text(((*form).*row.control)->text()), row.stored) << row.key;
    EXPECT_EQ(text(form->EdStartHour->text()), "07");
    EXPECT_EQ(text(form->EdGuardHour->text()), "5");

    WindowFiles empty;
    empty.create();
    writeAll(empty.ini, "[Sets]\r\n");
    empty.show();
    for (const Row& row : rows)
        EXPECT_EQ(text(((*empty.form).*row.control)->text()), row.missing) << row.key;
    EXPECT_EQ(text(empty.form->EdStartHour->text()), "23");
    EXPECT_EQ(text(empty.form->EdGuardHour->text()), "1");
    EXPECT_EQ(text(empty.form->MFiles->toPlainText()), "");
}

TEST_F(SettingsTest, AKeyPresentWithAnEmptyValueShowsEmpty)
{
    load("[Sets]\r\nServerName=\r\nStartHour=\r\n");
    EXPECT_EQ(text(form->EdSrvName->text()), "");
    EXPECT_EQ(text(form->EdStartHour->text()), "");
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "ServerName"), "");
    EXPECT_EQ(value("Sets", "StartHour"), "23");
}

TEST_F(SettingsTest, OnlyTheValueOneTicksAFlagAndSavesWriteOneOrZero)
{
    struct Flag {
        const char* key;
        QCheckBox* vyn::TForm1::*box;
        const bool vyn::TVynServ::*field;  // the backup module's flag the load sets, if any
    };
    const Flag flags[] = {{"PackBest", &vyn::TForm1::ChPack, &vyn::TVynServ::PackBest},
                          {"PackTest", &vyn::TForm1::ChTest, &vyn::TVynServ::PackTest},
                          {"TestRestore", &vyn::TForm1::ChTestRestore, nullptr}};
    // Nothing stands for an absent key.
    for (const char* stored : {"1", "0", "", "true", "01", "yes", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(stored ? stored : "absent");
        WindowFiles files;
        files.create();
        std::string content = "[Sets]\r\n";
        for (const Flag& flag : flags)
            if (stored)
                content += std::string(flag.key) + "=" + stored + "\r\n";
        writeAll(files.ini, content);
        files.show();
        const bool ticked = stored && std::string(stored) == "1";
        for (const Flag& flag : flags) {
            SCOPED_TRACE(flag.key);
            EXPECT_EQ(((*files.form).*flag.box)->isChecked(), ticked);
            if (flag.field) {
                EXPECT_EQ((*files.backup).*flag.field, ticked);
            }
        }
        ASSERT_TRUE(files.close());
        for (const Flag& flag : flags)
            EXPECT_EQ(PrivateProfile(files.ini).readString("Sets", flag.key, "<missing>"), ticked ? "1" : "0")
                << flag.key;
    }

    // Ticked by the user: "1".
    show();
    form->ChTestRestore->click();
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "TestRestore"), "1");
}

TEST_F(SettingsTest, HoursAreShownAsStoredAndSavedAsWholeNumbersOrTheirDefaults)
{
    struct Case {
        const char* stored;
        const char* savedStart;
        const char* savedGuard;
    };
    for (const Case& test : std::vector<Case>{{"07", "7", "7"},
                                              {"abc", "23", "1"},
                                              {"99", "99", "99"},
                                              {"12.5", "23", "1"},
                                              {"-3", "-3", "-3"},
                                              {"99999999999", "23", "1"}}) {
        SCOPED_TRACE(test.stored);
        WindowFiles files;
        files.create();
        writeAll(files.ini,
                 std::string("[Sets]\r\nStartHour=") + test.stored + "\r\nGuardHour=" + test.stored + "\r\n");
        files.show();
        EXPECT_EQ(text(files.form->EdStartHour->text()), test.stored);
        EXPECT_EQ(text(files.form->EdGuardHour->text()), test.stored);
        ASSERT_TRUE(files.close());
        EXPECT_EQ(PrivateProfile(files.ini).readString("Sets", "StartHour", ""), test.savedStart);
        EXPECT_EQ(PrivateProfile(files.ini).readString("Sets", "GuardHour", ""), test.savedGuard);
    }
}

TEST_F(SettingsTest, LastDateIsShownButNeverWrittenAndTheServicesLastDateSurvivesTheSave)
{
    load("[Sets]\r\nDestDir=/a\r\n");
    EXPECT_EQ(text(form->EdLastDate->text()), today);
    form->EdLastDate->setText("01/01/99");
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "LastDate"), "<missing>");

    WindowFiles open;
    open.create();
    writeAll(open.ini, "[Sets]\r\nLastDate=12/14/26\r\n");
    open.show();
    // The backup service records a success while the window is open.
    PrivateProfile(open.ini).writeString("Sets", "LastDate", "12/15/26");
    ASSERT_TRUE(open.close());
    EXPECT_EQ(PrivateProfile(open.ini).readString("Sets", "LastDate", ""), "12/15/26");
}

// The archive password is written and shown only protected, its characters hidden; a plain one
// written by hand is shown protected and saved so; an emptied field clears the key, and a window
// that never had one adds none.
TEST_F(SettingsTest, TheArchivePasswordIsSavedAndShownOnlyProtected)
{
    show();
    EXPECT_EQ(text(form->EdArchivePassword->text()), "");
    EXPECT_EQ(form->EdArchivePassword->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "ArchivePassword"), "<missing>");

    create();
    show();
    form->EdArchivePassword->setText("tape vault words");
    ASSERT_TRUE(close());
    const std::string stored = value("Sets", "ArchivePassword");
    ASSERT_EQ(stored.rfind(vyn::ProtectedMark, 0), 0u) << stored;
    EXPECT_EQ(vyn::unprotectSecret(stored), "tape vault words");
    EXPECT_EQ(readAll(ini).find("tape vault"), std::string::npos);
    create();
    show();
    EXPECT_EQ(text(form->EdArchivePassword->text()), stored);
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "ArchivePassword"), stored);

    PrivateProfile(ini).writeString("Sets", "ArchivePassword", "by hand");
    create();
    show();
    const std::string shownByHand = text(form->EdArchivePassword->text());
    ASSERT_EQ(shownByHand.rfind(vyn::ProtectedMark, 0), 0u) << shownByHand;
    EXPECT_EQ(vyn::unprotectSecret(shownByHand), "by hand");
    form->EdArchivePassword->clear();
    ASSERT_TRUE(close());
    EXPECT_EQ(value("Sets", "ArchivePassword"), "");
}

// Two databases whose archives would overwrite each other are saved, with a warning that names
// both; databases of different names save without one.
TEST_F(SettingsTest, SavingTwoDatabasesOfOneArchiveNameWarnsAndNamesBoth)
{
    show();
    form->MFiles->setPlainText("/srv/a/ledger.fdb=alice;~vyn1~a\n/srv/b/ledger.fdb=bob;~vyn1~b\n");
    ASSERT_TRUE(close());
    ASSERT_EQ(sources().size(), 2u);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
    EXPECT_NE(
        boxes.seen()[0].text.find("/srv/a/ledger.fdb and /srv/b/ledger.fdb would be archived under the same name"),
        std::string::npos)
        << boxes.seen()[0].text;

    boxes.clear();
    create();
    show();
    form->MFiles->setPlainText("/srv/a/ledger.fdb=alice;~vyn1~a\n/srv/b/journal.fdb=bob;~vyn1~b\n");
    ASSERT_TRUE(close());
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(SettingsTest, SourceLinesSaveInOrderWithoutLinesLackingEqualsAndWithTheLaterOfTwoSameKeys)
{
    show();
    form->MFiles->setPlainText("/db/one.fdb=alice;~vyn1~kept\n"
                               "no equals sign here\n"
                               "/db/two.fdb=bob;~vyn1~x=y=z\n"
                               "/DB/ONE.FDB=carol;~vyn1~later\n"
                               "/db/empty.fdb=\n"
                               "/db/nouser.fdb=justauser\n");
    ASSERT_TRUE(close());
    EXPECT_EQ(sources(), (std::vector<std::pair<std::string, std::string>>{{"/DB/ONE.FDB", "carol;~vyn1~later"},
                                                                           {"/db/two.fdb", "bob;~vyn1~x=y=z"},
                                                                           {"/db/empty.fdb", ""},
                                                                           {"/db/nouser.fdb", "justauser"}}));

    WindowFiles again;
    again.create();
    writeAll(again.ini, readAll(ini));
    again.show();
    EXPECT_EQ(text(again.form->MFiles->toPlainText()),
              "/DB/ONE.FDB=carol;~vyn1~later\n/db/two.fdb=bob;~vyn1~x=y=z\n/db/empty.fdb=\n/db/nouser.fdb=justauser");
}

TEST_F(SettingsTest, PlainPasswordsAreShownAndSavedOnlyProtected)
{
    // Written by hand: the plain password is shown protected, and stored so at the next save.
    load("[SourceFiles]\r\n/db/one.fdb=SYSDBA;hand;written\r\n");
    const std::string shownLine = memoText();
    EXPECT_EQ(shownLine.find("hand;written"), std::string::npos);
    ASSERT_EQ(shownLine.substr(0, 19), "/db/one.fdb=SYSDBA;");
    EXPECT_EQ(vyn::unprotectSecret(shownLine.substr(19)), "hand;written");

    // Typed plain into the list: protected at the save, and shown as stored from then on.
    form->MFiles->appendPlainText("/db/two.fdb=SYSDBA;typed");
    ASSERT_TRUE(close());
    const auto saved = sources();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].second, shownLine.substr(12));
    EXPECT_EQ(vyn::passwordFromPart(saved[1].second.substr(7)), "typed");
    EXPECT_EQ(readAll(ini).find("typed"), std::string::npos);

    WindowFiles again;
    again.create();
    writeAll(again.ini, readAll(ini));
    again.show();
    EXPECT_EQ(text(again.form->MFiles->toPlainText()),
              "/db/one.fdb=" + saved[0].second + "\n/db/two.fdb=" + saved[1].second);
}

TEST_F(SettingsTest, AReadOnlySettingsFileIsToldAndTheWindowClosesWithoutSavingWhenTheUserSaysSo)
{
    load("[Sets]\r\nDestDir=/a\r\nLastDate=12/15/26\r\n");
    ASSERT_TRUE(close());
    const std::string saved = readAll(ini);
    ::chmod(ini.c_str(), 0444);

    show();
    // Nothing changed: nothing to write, so the window goes.
    ASSERT_TRUE(close());
    EXPECT_TRUE(boxes.seen().empty());

    show();
    form->EdDestDir->setText("/b");
    boxes.answer({QMessageBox::No});
    EXPECT_FALSE(close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen()[0].text,
              "Unable to write to " + ini + "\nReason: Permission denied\n\nClose without saving?");
    EXPECT_EQ(readAll(ini), saved);

    boxes.answer({QMessageBox::Yes});
    EXPECT_TRUE(close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(readAll(ini), saved);

    // Writable again: the close saves.
    ::chmod(ini.c_str(), 0644);
    show();
    form->EdDestDir->setText("/b");
    EXPECT_TRUE(close());
    EXPECT_EQ(value("Sets", "DestDir"), "/b");
    EXPECT_EQ(value("Sets", "LastDate"), "12/15/26");
    EXPECT_EQ(boxes.seen().size(), 2u);
}

// A load that fails part-way leaves values in the window that are not the file's: no close writes
// them over it, and the user may leave without saving.
TEST_F(SettingsTest, AfterALoadThatFailedTheCloseWritesNothingOverTheFileAndMayLeaveWithoutSaving)
{
    writeAll(dir + "/machine.key", "damaged");
    const std::string keyError = "The machine key \"" + dir + "/machine.key\" is damaged";
    load("[Sets]\r\nDestDir=/a\r\n[SourceFiles]\r\n/db/one.fdb=SYSDBA;hand-written\r\n/db/two.fdb=SYSDBA\r\n");
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"The password of /db/one.fdb in the settings file cannot be "
                                                      "protected\nReason: " +
                                                      keyError});
    EXPECT_EQ(text(form->EdDestDir->text()), "/a");
    const std::string saved = readAll(ini);

    // Emptied by the user, the list that is not the file's would erase the file's.
    form->MFiles->clear();
    boxes.answer({QMessageBox::No, QMessageBox::Yes});
    EXPECT_FALSE(close());
    EXPECT_TRUE(close());
    ASSERT_EQ(boxes.seen().size(), 3u);
    EXPECT_EQ(boxes.seen()[1].text,
              "Unable to write to " + ini +
                  "\nReason: The settings in it could not be loaded into the window, so saving would put values in "
                  "their place that the window never showed: The password of /db/one.fdb in the settings file "
                  "cannot be protected: " +
                  keyError + "\n\nClose without saving?");
    EXPECT_EQ(readAll(ini), saved);
}

// As installed: a user outside the administrators can neither see the settings file nor read the
// machine key. The window shows the layout's sample list with its plain password, which it can
// never protect, and still closes when asked, without writing anything.
TEST_F(SettingsTest, WithAnUnreadableMachineKeyTheCloseSaysWhyAndLeavesWithoutSavingWhenAsked)
{
    // The key, readable by root and the administrators' group only.
    vyn::protectSecret("anything");
    const std::string settingsDirectory = dir + "/etc";
    ASSERT_EQ(::mkdir(settingsDirectory.c_str(), 0770), 0);
    const std::string installed = settingsDirectory + "/Vyn.ini";
    writeAll(installed,
             "[Sets]\r\nDestDir=/srv/store\r\n[SourceFiles]\r\n/db/one.fdb=SYSDBA;" + vyn::protectSecret("s") + "\r\n");
    const std::string saved = readAll(installed);
    ::chmod(dir.c_str(), 0755);

    EXPECT_TRUE(passesAsNobody("SettingsAsNobody.AnUnreadableMachineKeyIsToldAndTheWindowClosesWithoutSaving", dir));
    EXPECT_EQ(readAll(installed), saved);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) {
            EXPECT_EQ(readAll(entry.path()).find("quillbeam"), std::string::npos) << entry.path();
        }
}

// Started by the test above as "nobody".
TEST(SettingsAsNobody, AnUnreadableMachineKeyIsToldAndTheWindowClosesWithoutSaving)
{
    const std::string outer = outerDirectory();
    if (outer.empty())
        GTEST_SKIP() << "runs as nobody, started by SettingsTest";
    WindowFiles files(outer);
    files.ini = outer + "/etc/Vyn.ini";
    files.create();
    files.show();
    EXPECT_EQ(text(files.form->MFiles->toPlainText()), "/var/lib/firebird/data/base1.fdb=sysdba;quillbeam");

    files.boxes.answer({QMessageBox::No, QMessageBox::Yes});
    EXPECT_FALSE(files.close());
    EXPECT_TRUE(files.form->isVisible());
    EXPECT_TRUE(files.close());
    EXPECT_FALSE(files.form->isVisible());
    ASSERT_EQ(files.boxes.seen().size(), 2u);
    for (const MessageBoxes::Seen& box : files.boxes.seen()) {
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.text, "The password in line 1 of the source list (/var/lib/firebird/data/base1.fdb) cannot be "
                            "protected\nReason: Cannot read the machine key \"" +
                                outer + "/machine.key\". Permission denied\n\nClose without saving?");
    }
}

}  // namespace
