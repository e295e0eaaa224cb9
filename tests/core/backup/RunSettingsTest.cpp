#include "core/backup/RunSettings.h"

#include "core/settings/Settings.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

namespace {

TEST(RunSettingsTest, TheServersAndThePackersTimesArePositiveNumbersOfSecondsOrTheirDefaults)
{
    const struct {
        const char* line;
        std::chrono::seconds server;
        std::chrono::seconds packer;
    } cases[] = {
        {"", std::chrono::hours(6), std::chrono::seconds(3000)},
        {"ServerBackupTimeout=90\r\nPackTimeout=7200\r\n", std::chrono::seconds(90), std::chrono::seconds(7200)},
        {"ServerBackupTimeout=0\r\nPackTimeout=0\r\n", std::chrono::hours(6), std::chrono::seconds(3000)},
        {"ServerBackupTimeout=-5\r\nPackTimeout=-5\r\n", std::chrono::hours(6), std::chrono::seconds(3000)},
        {"ServerBackupTimeout=2h\r\nPackTimeout=\r\n", std::chrono::hours(6), std::chrono::seconds(3000)},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeAll(dir.file("Vyn.ini"), std::string("[Sets]\r\n") + c.line);
        const vyn::RunSettings settings = vyn::RunSettings::read(vyn::Settings::read(dir.file("Vyn.ini")));
        EXPECT_EQ(settings.serverBackupTimeout, c.server);
        EXPECT_EQ(settings.packTimeout, c.packer);
    }
}

}  // namespace
