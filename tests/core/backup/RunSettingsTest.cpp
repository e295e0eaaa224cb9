#include "core/backup/RunSettings.h"

#include "platform/PrivateProfile.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

namespace {

TEST(RunSettingsTest, TheServersTimeIsAPositiveNumberOfSecondsOrSixHours)
{
    const struct {
        const char* line;
        std::chrono::seconds expected;
    } cases[] = {
        {"", std::chrono::hours(6)},
        {"ServerBackupTimeout=90\r\n", std::chrono::seconds(90)},
        {"ServerBackupTimeout=0\r\n", std::chrono::hours(6)},
        {"ServerBackupTimeout=-5\r\n", std::chrono::hours(6)},
        {"ServerBackupTimeout=2h\r\n", std::chrono::hours(6)},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeAll(dir.file("Vyn.ini"), std::string("[Sets]\r\n") + c.line);
        EXPECT_EQ(vyn::RunSettings::read(vyn::PrivateProfile(dir.file("Vyn.ini"))).serverBackupTimeout, c.expected);
    }
}

}  // namespace
