// The hour boxes: the key filter lets control characters and digits through, and the change
// check undoes an edit that leaves the box without an hour of the day.
#include "tests/settings/WindowTest.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Input {
    enum Kind { Type, Backspace, Paste, SelectAll, Home } kind;
    std::string text;
};

struct Case {
    const char* name;
    std::string before;  // put into the box as the window loads it
    std::vector<Input> inputs;
    std::string after;
};

const std::vector<Case> Cases{
    {"a digit that keeps the hour goes in", "2", {{Input::Type, "1"}}, "21"},
    {"typing 25 is undone to 2", "2", {{Input::Type, "5"}}, "2"},
    {"each digit is checked on its own", "", {{Input::Type, "1"}, {Input::Type, "9"}, {Input::Type, "0"}}, "19"},
    {"deleting the only digit is undone", "7", {{Input::Backspace, ""}}, "7"},
    {"a leading zero is allowed", "7", {{Input::Home, ""}, {Input::Type, "0"}}, "07"},
    {"sign, separator, blank and letters are dropped", "1", {{Input::Type, "-. a+e,"}}, "1"},
    {"a character above 127 is dropped", "1", {{Input::Type, "\xc3\xa9"}}, "1"},
    {"pasting -1 is undone", "12", {{Input::SelectAll, ""}, {Input::Paste, "-1"}}, "12"},
    {"pasting 24 is undone", "12", {{Input::SelectAll, ""}, {Input::Paste, "24"}}, "12"},
    {"pasting a fraction in 0..23 passes", "12", {{Input::SelectAll, ""}, {Input::Paste, "12.5"}}, "12.5"},
    {"pasting a number with blanks and exponent passes",
     "1",
     {{Input::SelectAll, ""}, {Input::Paste, " 2e1 "}},
     " 2e1 "},
    {"pasting a word is undone", "1", {{Input::SelectAll, ""}, {Input::Paste, "noon"}}, "1"},
    // A loaded value out of range stays; an edit of it that fails the check goes back to it
    // once and the box settles there.
    {"a loaded 99 stays while a further digit is undone", "99", {{Input::Type, "1"}}, "99"},
    {"a loaded 99 can be edited into an hour", "99", {{Input::Backspace, ""}}, "9"},
    {"a loaded abc is kept until replaced by an hour", "abc", {{Input::SelectAll, ""}, {Input::Type, "5"}}, "5"},
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class HourBoxTest : public testing::TestWithParam<Case>, public WindowFiles {};

TEST_P(HourBoxTest, KeyFilterAndChangeCheck)
{
    const Case& test = GetParam();
    create();
    show();
    for (vyn::LineEdit* box : {form->EdStartHour, form->EdGuardHour}) {
        SCOPED_TRACE(text(box->objectName()));
        box->setText(QString::fromStdString(test.before));
        box->setFocus();
        box->end(false);
        for (const Input& input : test.inputs) {
            switch (input.kind) {
            case Input::Type:
                for (const QChar key : QString::fromStdString(input.text))
                    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, key, Qt::NoModifier);
                break;
            case Input::Backspace:
                QTest::keyClick(box, Qt::Key_Backspace);
                break;
            case Input::Paste:
                QApplication::clipboard()->setText(QString::fromStdString(input.text));
                QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
                break;
            case Input::SelectAll:
                QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                break;
            case Input::Home:
                QTest::keyClick(box, Qt::Key_Home);
                break;
            }
        }
        EXPECT_EQ(text(box->text()), test.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HourBoxTest, testing::ValuesIn(Cases), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
});

}  // namespace
