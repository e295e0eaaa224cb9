#include "core/Shared.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedTest, DataLivesBesideTheProgramsUnlessTheInstallSaysOtherwise)
{
    const struct {
        const char* name;
        const char* pathsFile;  // nullptr: none
        std::string settings, log, state;
    } cases[] = {
        {"build tree: no paths file", nullptr, "", "", ""},
        {"installed copy", "[Paths]\r\nSettings=/etc/opt/vyn\r\nLog=/var/opt/vyn/\r\nState=/var/lib/vyn/state\r\n",
         "/etc/opt/vyn/", "/var/opt/vyn/", "/var/lib/vyn/state/"},
        {"only the log elsewhere: the state goes with it", "[Paths]\r\nLog=/var/log/vyn\r\n", "", "/var/log/vyn/",
         "/var/log/vyn/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir programs;
        const std::string directory = programs.path() + "/";
        if (c.pathsFile)
            writeAll(directory + vyn::InstalledPathsFileName, c.pathsFile);
        const vyn::DataDirectories data = vyn::dataDirectoriesFor(directory);
        EXPECT_EQ(data.settings, c.settings.empty() ? directory : c.settings);
        EXPECT_EQ(data.log, c.log.empty() ? directory : c.log);
        EXPECT_EQ(data.state, c.state.empty() ? directory : c.state);
    }
}

}  // namespace
