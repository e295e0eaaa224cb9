#include "core/settings/SettingsValues.h"

#include "platform/Error.h"

#include <gtest/gtest.h>

using namespace vyn;

namespace {

struct HourCase {
    std::string text;
    int expected;  // -1: range error
};

TEST(SettingsValuesTest, HourTextsReadWithTheirDefault)
{
    const HourCase cases[] = {
        {"07", 7},           {"abc", 23},      {"", 23},    {"24", 24},          {"01", 1},  {"0", 0},
        {"+5", 5},           {"65535", 65535}, {"7.5", 23}, {"99999999999", 23}, {"-1", -1}, {"65536", -1},
        {"-2147483648", -1},
    };
    for (const HourCase& c : cases) {
        if (c.expected < 0) {
            try {
                hourValue(c.text, 23);
                ADD_FAILURE() << c.text << " was accepted";
            } catch (const vyn::Error& error) {
                EXPECT_STREQ(error.what(), "Range check error") << c.text;
            }
        } else {
            EXPECT_EQ(hourValue(c.text, 23), c.expected) << c.text;
        }
    }
    EXPECT_EQ(hourValue("x", 1), 1);
}

TEST(SettingsValuesTest, OnlyTheExactTextOneIsAnOnFlag)
{
    EXPECT_TRUE(flagValue("1"));
    for (const char* text : {"01", "true", "", "0", " 1", "yes"})
        EXPECT_FALSE(flagValue(text)) << text;
}

TEST(SettingsValuesTest, SourceValueSplitsAtTheFirstSemicolon)
{
    const SourceEntry withSemicolons = splitSourceValue("sysdba;pa;ss");
    EXPECT_EQ(withSemicolons.user, "sysdba");
    EXPECT_EQ(withSemicolons.passwordPart, "pa;ss");
    EXPECT_TRUE(withSemicolons.hasPasswordPart);

    const SourceEntry withEquals = splitSourceValue("sysdba;p=q=r");
    EXPECT_EQ(withEquals.passwordPart, "p=q=r");

    const SourceEntry userOnly = splitSourceValue("sysdba");
    EXPECT_EQ(userOnly.user, "sysdba");
    EXPECT_FALSE(userOnly.hasPasswordPart);

    const SourceEntry emptyPassword = splitSourceValue("sysdba;");
    EXPECT_TRUE(emptyPassword.hasPasswordPart);
    EXPECT_EQ(emptyPassword.passwordPart, "");
}

}  // namespace
