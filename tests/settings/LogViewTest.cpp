// The log view: the log shown scrolled to its end, the two stages of clearing it, entries that
// arrive after the window read the log, and a log that cannot be read.
#include "tests/settings/WindowTest.h"

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string TwoEntries = "\r\n12/16/26 23:00:01 Start backup ONE.FDB\r\n12/16/26 23:00:09 Start pack ONE.fbk";
const std::string LaterEntry = "\r\n12/16/26 23:00:15 Back and Pack ONE success!";

class LogViewTest : public testing::Test, public WindowFiles {
protected:
    void SetUp() override
    {
        create();
        writeAll(ini, "[Sets]\r\nDestDir=/a\r\n");
    }
    std::string memo() { return text(form->MLog->toPlainText()); }
    bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(LogViewTest, TheLogIsShownOneEntryALineBehindAnEmptyFirstLineAndScrolledToItsEnd)
{
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "\r\n12/16/26 23:00:01 entry " + std::to_string(i);
    writeAll(log, many);
    show();
    const QStringList lines = form->MLog->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 61);
    EXPECT_EQ(text(lines[0]), "");
    EXPECT_EQ(text(lines[60]), "12/16/26 23:00:01 entry 59");
    QScrollBar* scroll = form->MLog->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

TEST_F(LogViewTest, ClearingAsksAndEmptiesTheViewAndTheNextSaveEmptiesTheFile)
{
    writeAll(log, TwoEntries);
    show();

    boxes.answer({QMessageBox::No});
    form->ButClearLogClick();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].title, "Confirm");
    EXPECT_EQ(boxes.seen()[0].text, "Clear Log now?");
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(memo(), "\n12/16/26 23:00:01 Start backup ONE.FDB\n12/16/26 23:00:09 Start pack ONE.fbk");

    boxes.answer({QMessageBox::Yes});
    form->ButClearLogClick();
    EXPECT_EQ(memo(), "");
    EXPECT_EQ(readAll(log), TwoEntries);
    ASSERT_TRUE(close());
    EXPECT_TRUE(exists(log));
    EXPECT_EQ(readAll(log), "");
}

TEST_F(LogViewTest, EntriesAppendedAfterTheWindowReadTheLogSurviveTheClearing)
{
    writeAll(log, TwoEntries);
    show();
    boxes.answer({QMessageBox::Yes});
    form->ButClearLogClick();
    // A scheduled run logs while the window is open.
    std::ofstream(log, std::ios::app | std::ios::binary) << LaterEntry;
    ASSERT_TRUE(close());
    EXPECT_EQ(readAll(log), LaterEntry);
}

TEST_F(LogViewTest, TextTypedIntoTheClearedViewCancelsTheClearingAndIsNeverSaved)
{
    writeAll(log, TwoEntries);
    show();
    boxes.answer({QMessageBox::Yes});
    form->ButClearLogClick();
    form->MLog->setPlainText("typed");
    ASSERT_TRUE(close());
    EXPECT_EQ(readAll(log), TwoEntries);
}

TEST_F(LogViewTest, WithoutALogFileTheViewIsEmptyAndNoFileIsWritten)
{
    show();
    EXPECT_EQ(memo(), "");
    boxes.answer({QMessageBox::Yes});
    form->ButClearLogClick();
    ASSERT_TRUE(close());
    EXPECT_FALSE(exists(log));
}

TEST_F(LogViewTest, AnEmptyLogIsShownEmptyAndStaysEmpty)
{
    writeAll(log, "");
    show();
    EXPECT_EQ(memo(), "");
    ASSERT_TRUE(close());
    EXPECT_EQ(readAll(log), "");
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(LogViewTest, ALogThatCannotBeReadIsReportedAndTheSettingsStayLoaded)
{
    writeAll(log, TwoEntries);
    ::chmod(log.c_str(), 0600);
    ::chmod(dir.c_str(), 0777);
    ::chmod(ini.c_str(), 0666);
    EXPECT_TRUE(passesAsNobody("LogViewAsNobody.AnUnreadableLogIsReportedAndNothingOfItCleared", dir));
    EXPECT_EQ(readAll(log), TwoEntries);
}

// Started by the test above as "nobody", who may read and write the settings but not the log.
TEST(LogViewAsNobody, AnUnreadableLogIsReportedAndNothingOfItCleared)
{
    const std::string outer = outerDirectory();
    if (outer.empty())
        GTEST_SKIP() << "runs as nobody, started by LogViewTest";
    WindowFiles files(outer);
    files.create();
    files.show();
    EXPECT_EQ(files.boxes.texts(),
              std::vector<std::string>{"Cannot open file \"" + files.log + "\". Permission denied"});
    EXPECT_EQ(text(files.form->EdDestDir->text()), "/a");
    EXPECT_EQ(text(files.form->MLog->toPlainText()), "");
    // Nothing was shown, so the close clears nothing.
    EXPECT_TRUE(files.close());
}

}  // namespace
