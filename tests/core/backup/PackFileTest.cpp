#include "core/backup/VynSrv.h"
#include "tests/support/ScratchDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vyn;

namespace {

// Packers written as shell scripts show what the runner hands to the process it starts.
class PackFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(dir.file("back dir").c_str(), 0700);
        writeAll(backupFile, "backup");
        savedTimeout = PackTimeout;
        PackTimeout = 3000;
    }
    void TearDown() override { PackTimeout = savedTimeout; }

    void writePacker(const std::string& body)
    {
        writeAll(packer, "#!/bin/sh\n" + body);
        ::chmod(packer.c_str(), 0700);
    }
    std::vector<std::string> recordedLines(const std::string& name) const
    {
        std::vector<std::string> lines;
        std::istringstream in(readAll(dir.file(name)));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    ScratchDir dir;
    std::string packer = dir.file("packer with blank");
    std::string backupFile = dir.file("back dir/SHOP.fbk");
    std::string archive = dir.file("3SHOP.rar.part");
    int savedTimeout = 0;
};

TEST_F(PackFileTest, StartsThePackerWithItsArgumentsInTheBackupFilesDirectory)
{
    struct Case {
        bool best, test;
        std::vector<std::string> switches;
    } cases[] = {{false, false, {"a"}},
                 {true, false, {"a", "-m5"}},
                 {false, true, {"a", "-t"}},
                 {true, true, {"a", "-m5", "-t"}}};
    for (const Case& c : cases) {
        ::unlink(archive.c_str());
        writePacker("for a in \"$0\" \"$@\"; do echo \"$a\"; done > '" + dir.file("args") +
                    "'\n"
                    "pwd > '" +
                    dir.file("cwd") +
                    "'\n"
                    "eval last=\\${$#}; eval archive=\\${$(($# - 2))}; touch \"$archive\"\n");
        EXPECT_TRUE(PackFile(packer, backupFile, archive, c.best, c.test));
        std::vector<std::string> expected = {packer};
        expected.insert(expected.end(), c.switches.begin(), c.switches.end());
        expected.push_back(archive);
        expected.push_back("--");
        expected.push_back("SHOP.fbk");
        EXPECT_EQ(recordedLines("args"), expected);
        EXPECT_EQ(recordedLines("cwd"), std::vector<std::string>{dir.file("back dir")});
    }
}

TEST_F(PackFileTest, ThePackerRunsHiddenInASessionOfItsOwnAndInheritsNoDescriptor)
{
    const int leaky = ::open("/dev/zero", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaky, 0);
    writePacker("streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                "echo \"$streams\" > '" +
                dir.file("streams") +
                "'\n"
                "[ -e /proc/$$/fd/" +
                std::to_string(leaky) + " ] && echo inherited > '" + dir.file("leak") +
                "'\n"
                "ps -o sid= -p $$ | tr -d ' ' > '" +
                dir.file("session") +
                "'\n"
                "echo $$ > '" +
                dir.file("pid") +
                "'\n"
                "touch \"$2\"\n");
    EXPECT_TRUE(PackFile(packer, backupFile, archive, false, false));
    ::close(leaky);
    // Standard error goes to the runner, which reports the packer's last line when it fails.
    const std::vector<std::string> streams = recordedLines("streams");
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0], "/dev/null");
    EXPECT_EQ(streams[1], "/dev/null");
    EXPECT_EQ(streams[2].rfind("pipe:", 0), 0u) << streams[2];
    EXPECT_NE(::access(dir.file("leak").c_str(), F_OK), 0);
    EXPECT_EQ(recordedLines("session"), recordedLines("pid"));
}

TEST_F(PackFileTest, ResultNeedsASuccessfulPackerAndANewerArchive)
{
    struct Case {
        const char* name;
        std::string body;
        bool archiveBefore;
        bool expected;
    } cases[] = {
        {"writes the archive", "touch \"$2\"\n", false, true},
        {"ends without writing", "exit 0\n", false, false},
        {"reports a failure after writing", "touch \"$2\"; exit 3\n", false, false},
        {"leaves the old archive as it was", "exit 0\n", true, false},
        {"touches the old archive within two seconds", "touch -d @$(( $(stat -c %Y \"$2\") / 2 * 2 + 1 )) \"$2\"\n",
         true, false},
    };
    for (const Case& c : cases) {
        ::unlink(archive.c_str());
        if (c.archiveBefore) {
            writeAll(archive, "old");
            // An even second, so that one second later is within the same two-second step.
            const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimensat(AT_FDCWD, archive.c_str(), times, 0);
        }
        writePacker(c.body);
        EXPECT_EQ(PackFile(packer, backupFile, archive, false, false), c.expected) << c.name;
    }
}

TEST_F(PackFileTest, APackerThatCannotStartFails)
{
    EXPECT_FALSE(PackFile(dir.file("missing packer"), backupFile, archive, false, false));
    writeAll(packer, "not executable");
    ::chmod(packer.c_str(), 0600);
    EXPECT_FALSE(PackFile(packer, backupFile, archive, false, false));
}

TEST_F(PackFileTest, APackerOverItsTimeLimitIsEndedWithEverythingItStarted)
{
    PackTimeout = 1;
    writePacker("touch \"$2\"\nsleep 60 &\necho $! > '" + dir.file("helper") + "'\nsleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(PackFile(packer, backupFile, archive, false, false));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10));
    const pid_t helper = std::stoi(recordedLines("helper").at(0));
    // The helper was killed with the packer's session; once its parent is gone, it is reaped.
    for (int i = 0; i < 50 && ::kill(helper, 0) == 0; ++i)
        ::usleep(100000);
    std::string state;
    if (std::ifstream status("/proc/" + std::to_string(helper) + "/stat"); status)
        std::getline(status, state);
    EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

// A packer past its limit that does not end on SIGTERM is killed, and the temporary archive it
// was writing beside the archive goes with it; one that was there before stays.
TEST_F(PackFileTest, APackerKilledAtItsLimitLeavesNoTemporaryArchive)
{
    PackTimeout = 1;
    writeAll(dir.file(".piar-before"), "someone else's");
    writePacker("trap '' TERM\ntouch \"$(dirname \"$2\")/.piar-abc123\"\nsleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(PackFile(packer, backupFile, archive, false, false));
    // The limit, then the grace the packer gets to clean up itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_NE(::access(dir.file(".piar-abc123").c_str(), F_OK), 0);
    EXPECT_EQ(readAll(dir.file(".piar-before")), "someone else's");
}

}  // namespace
