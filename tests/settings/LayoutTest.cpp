// The window as laid out: every control's kind, container, position and size, caption or
// initial content and visibility, the fonts and colours, and the order in which focus moves.
#include "tests/settings/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Control {
    const char* name;
    const char* kind;
    const char* container;
    QRect geometry;
    const char* caption;  // caption or initial content
    bool visible;
};

// Without a service manager the backup service shows as not installed: "Install" only.
const std::vector<Control> Layout{
    {"Label1", "QLabel", "Form1", {32, 6, 62, 13}, "Server Name", true},
    {"Label2", "QLabel", "Form1", {6, 30, 89, 13}, "Source Files (*.fdb)", true},
    {"Label3", "QLabel", "Form1", {2, 154, 94, 13}, "NET BackDir (*.fbk)", true},
    {"Label5", "QLabel", "Form1", {28, 184, 66, 13}, "Dest Dir (*.rar)", true},
    {"Label6", "QLabel", "Form1", {6, 44, 88, 13}, "(file=user;pasword)", true},
    {"ButClearLog", "QToolButton", "Form1", {26, 344, 67, 22}, "Clear Log", true},
    {"Label8", "QLabel", "Form1", {2, 126, 94, 13}, "FB BackPath (*.fbk)", true},
    {"Label12", "QLabel", "Form1", {34, 236, 60, 13}, "Compression", true},
    {"Label13", "QLabel", "Form1", {14, 208, 79, 13}, "Mirror Dest (*.rar)", true},
    {"MFiles", "QPlainTextEdit", "Form1", {96, 26, 415, 89}, "/var/lib/firebird/data/base1.fdb=sysdba;quillbeam", true},
    {"EdNetBackDir", "QLineEdit", "Form1", {96, 148, 417, 24}, "/mnt/fbserver/backup", true},
    {"EdSrvName", "QLineEdit", "Form1", {96, 0, 167, 24}, "192.168.0.10", true},
    {"LabArchivePassword", "QLabel", "Form1", {268, 6, 86, 13}, "Archive password", true},
    {"EdArchivePassword", "QLineEdit", "Form1", {356, 0, 157, 24}, "", true},
    {"EdDestDir", "QLineEdit", "Form1", {96, 176, 417, 24}, "/var/backups/vyn", true},
    {"MLog", "QPlainTextEdit", "Form1", {96, 336, 419, 111}, "log", true},
    {"EdFBBackDir", "QLineEdit", "Form1", {96, 122, 417, 24}, "/home/soft", true},
    {"PanBot", "QFrame", "Form1", {0, 449, 531, 23}, "", true},
    {"ButInst", "QToolButton", "PanBot", {0, 1, 67, 22}, "Install", true},
    {"ButStartStop", "QToolButton", "PanBot", {86, 1, 67, 22}, "Start", false},
    {"ButBackUp", "QToolButton", "PanBot", {378, 1, 139, 22}, "Manual backup now!", true},
    {"LabRunWait", "QLabel", "PanBot", {158, 5, 150, 13}, "Waiting for another run to end...", false},
    {"ButCancelWait", "QToolButton", "PanBot", {312, 1, 60, 22}, "Cancel", false},
    {"GrMail", "QGroupBox", "Form1", {332, 264, 183, 70}, "Mail", true},
    {"Label4", "QLabel", "GrMail", {8, 20, 22, 13}, "Host", true},
    {"Label7", "QLabel", "GrMail", {6, 48, 25, 13}, "Email", true},
    {"EdHost", "QLineEdit", "GrMail", {34, 17, 143, 24}, "mail.example.com", true},
    {"EdMail", "QLineEdit", "GrMail", {34, 43, 143, 24}, "backup-admin@example.com", true},
    {"GrTime", "QGroupBox", "Form1", {96, 264, 233, 70}, "Times", true},
    {"Label9", "QLabel", "GrTime", {10, 20, 45, 13}, "StartHour", true},
    {"Label10", "QLabel", "GrTime", {6, 48, 52, 13}, "GuardHour", true},
    {"Label11", "QLabel", "GrTime", {152, 12, 43, 13}, "LastDate", true},
    {"EdStartHour", "vyn::LineEdit", "GrTime", {66, 15, 47, 24}, "23", true},
    {"EdGuardHour", "vyn::LineEdit", "GrTime", {66, 41, 47, 24}, "1", true},
    {"EdLastDate", "QLineEdit", "GrTime", {132, 29, 95, 24}, "", true},
    {"GrPack", "QGroupBox", "Form1", {96, 230, 417, 31}, "", true},
    {"ChPack", "QCheckBox", "GrPack", {10, 10, 127, 17}, "Best pack method", true},
    {"ChTest", "QCheckBox", "GrPack", {174, 10, 139, 17}, "Test after packed", true},
    {"ChTestRestore", "QCheckBox", "GrPack", {316, 10, 95, 17}, "Test restore", true},
    {"EdMirror", "QLineEdit", "Form1", {96, 202, 417, 24}, "", true},
};

std::string kindOf(const QWidget* control)
{
    if (dynamic_cast<const vyn::LineEdit*>(control))
        return "vyn::LineEdit";
    return control->metaObject()->className();
}

std::string captionOf(const QWidget* control)
{
    if (auto* label = qobject_cast<const QLabel*>(control))
        return text(label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return text(button->text());
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return text(edit->text());
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(control))
        return text(memo->toPlainText());
    if (auto* group = qobject_cast<const QGroupBox*>(control))
        return text(group->title());
    return "";
}

class LayoutTest : public testing::Test, public WindowFiles {
protected:
    void SetUp() override
    {
        create();
        show();
    }
    QWidget* control(const char* name) { return form->findChild<QWidget*>(name); }
};

TEST_F(LayoutTest, EveryControlStandsAsLaidOut)
{
    EXPECT_EQ(text(form->windowTitle()), "Backup Sets");
    EXPECT_EQ(form->size(), QSize(531, 472));
    EXPECT_EQ(form->pos(), QPoint(152, 84));
    for (const Control& expected : Layout) {
        SCOPED_TRACE(expected.name);
        QWidget* found = control(expected.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(kindOf(found), expected.kind);
        EXPECT_EQ(found->parentWidget()->objectName().toStdString(), expected.container);
        EXPECT_EQ(found->geometry(), expected.geometry);
        EXPECT_EQ(captionOf(found), expected.caption);
        EXPECT_EQ(found->isVisible(), expected.visible);
    }
    EXPECT_TRUE(dynamic_cast<QToolButton*>(control("ButClearLog"))->autoRaise());
    EXPECT_FALSE(dynamic_cast<QToolButton*>(control("ButBackUp"))->icon().isNull());
    EXPECT_EQ(dynamic_cast<QPlainTextEdit*>(control("MFiles"))->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(dynamic_cast<QPlainTextEdit*>(control("MLog"))->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(dynamic_cast<QPlainTextEdit*>(control("MLog"))->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(LayoutTest, TheBottomPanelKeepsToTheBottomEdge)
{
    form->resize(700, 600);
    QApplication::processEvents();
    EXPECT_EQ(form->PanBot->geometry(), QRect(0, 577, 700, 23));
    EXPECT_EQ(form->ButBackUp->geometry(), QRect(378, 1, 139, 22));
}

TEST_F(LayoutTest, FontsAndColours)
{
    const QStringList families{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"};
    EXPECT_TRUE(families.contains(QFontInfo(form->font()).family())) << text(QFontInfo(form->font()).family());
    EXPECT_EQ(form->font().pixelSize(), 11);
    for (const char* box : {"MFiles", "EdSrvName", "EdStartHour", "EdLastDate", "EdMirror", "EdHost"}) {
        EXPECT_EQ(text(control(box)->font().family()), "MS Sans Serif") << box;
        EXPECT_EQ(control(box)->font().pixelSize(), 13) << box;
    }
    EXPECT_EQ(text(form->MLog->font().family()), "Arial");
    EXPECT_EQ(form->MLog->font().pixelSize(), 12);
    EXPECT_TRUE(QStringList({"Arial", "Liberation Sans"}).contains(QFontInfo(form->MLog->font()).family()));
    EXPECT_EQ(form->MLog->palette().color(QPalette::Text), QColor(0, 0, 128));
    EXPECT_EQ(form->ButBackUp->palette().color(QPalette::ButtonText), QColor(128, 0, 0));
    EXPECT_EQ(form->EdLastDate->palette().color(QPalette::Text), QColor(Qt::black));
}

// The captions were measured in the platform's "MS Sans Serif": the font here draws them to the
// same widths, so none is cut off, the ones shown only at times included.
TEST_F(LayoutTest, EveryCaptionFitsItsControl)
{
    size_t checked = 0;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        SCOPED_TRACE(text(control->objectName()));
        const QFontMetrics metrics(control->font());
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
            EXPECT_LE(metrics.height(), label->height());
        } else if (qobject_cast<QCheckBox*>(control) || qobject_cast<QToolButton*>(control)) {
            // What the style needs for the box or the picture, the gaps and the caption.
            EXPECT_LE(control->sizeHint().width(), control->width());
            EXPECT_LE(metrics.height(), control->height());
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
            EXPECT_LE(metrics.horizontalAdvance(group->title()), group->width());
        } else {
            continue;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 26u);
}

TEST_F(LayoutTest, FocusMovesInTheOrderOfTheLayoutAndSkipsLabelsGroupsAndSpeedButtons)
{
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->EdSrvName->setFocus();
    std::vector<std::string> order{text(QApplication::focusWidget()->objectName())};
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(text(QApplication::focusWidget()->objectName()));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"EdSrvName", "EdArchivePassword", "MFiles", "EdFBBackDir", "EdNetBackDir",
                                        "EdDestDir", "EdStartHour", "EdGuardHour", "EdLastDate", "EdHost", "EdMail",
                                        "MLog", "ChPack", "ChTest", "ChTestRestore", "EdMirror", "EdSrvName"}));
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QGroupBox*>(widget) || qobject_cast<QToolButton*>(widget) ||
            widget == form->PanBot) {
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << text(widget->objectName());
        }
    }
}

}  // namespace
