#include "platform/ReplacementFile.h"

#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vyn::Directory;
using vyn::ReplacementFile;

namespace {

// A directory everyone may write, as the store is for the administrators, with a file "slot" in
// it and a file outside that a planted link points to.
class ReplacementFileTest : public testing::Test {
protected:
    ReplacementFileTest()
    {
        ::chmod(dir.path().c_str(), 0711);
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 0777);
        writeAll(victim, "outside");
    }

    // Writes the content as a replacement of "slot" under the pending name "slot.part", lets
    // the interference act just before the commit, and commits; errno kept for the caller.
    bool replace(const std::string& content, const std::function<void()>& interfere = {})
    {
        const std::optional<Directory> directory = Directory::open(shared);
        if (!directory || !directory->removeFile("slot.part"))
            return false;
        std::optional<ReplacementFile> file = ReplacementFile::create(*directory, "slot", 0640, "slot.part");
        if (!file || ::write(file->fd(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            return false;
        if (interfere)
            interfere();
        return file->commit();
    }

    // Whether the slot is a regular file with that content.
    bool slotHolds(const std::string& content) const
    {
        return fs::symlink_status(slot).type() == fs::file_type::regular && readAll(slot) == content;
    }

    // The entries of the shared directory but the slot: what a commit leaves behind.
    std::vector<std::string> leftBehind() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(shared))
            if (entry.path().filename() != "slot")
                names.push_back(entry.path().filename().string());
        return names;
    }

    ScratchDir dir;
    std::string shared = dir.file("shared");
    std::string slot = shared + "/slot";
    std::string pending = shared + "/slot.part";
    std::string victim = dir.file("victim");
};

TEST_F(ReplacementFileTest, PutsTheFileWrittenAtTheTargetOrLeavesWhatStoodThereWhateverStoodAtEitherName)
{
    struct Case {
        const char* name;
        std::function<void()> before;  // the target as it stands
        std::function<void()> interfere;
        int error;  // of the commit, 0 when it puts the file in place
    };
    const Case cases[] = {
        {"an old file", [this] { writeAll(slot, "old"); }, {}, 0},
        {"nothing yet", [] {}, {}, 0},
        {"a link at the target", [this] { fs::create_symlink(victim, slot); }, {}, 0},
        {"a directory at the target",
         [this] {
             fs::create_directory(slot);
             writeAll(slot + "/inside", "kept");
         },
         {},
         EISDIR},
        {"a link renamed over the pending name", [this] { writeAll(slot, "old"); },
         [this] {
             fs::create_symlink(victim, pending + ".staged");
             fs::rename(pending + ".staged", pending);
         },
         EBUSY},
        {"a file of another put at the pending name", [this] { writeAll(slot, "old"); },
         [this] {
             writeAll(pending + ".staged", "planted");
             fs::rename(pending + ".staged", pending);
         },
         EBUSY},
        {"the pending name removed", [this] { writeAll(slot, "old"); }, [this] { fs::remove(pending); }, EBUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(slot);
        c.before();
        const bool committed = replace("new", c.interfere);
        const int error = errno;
        EXPECT_EQ(committed, c.error == 0);
        EXPECT_EQ(readAll(victim), "outside");
        EXPECT_TRUE(leftBehind().empty()) << leftBehind().front();
        if (c.error == 0) {
            EXPECT_TRUE(slotHolds("new"));
            struct stat info {};
            ASSERT_EQ(::lstat(slot.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
        } else {
            EXPECT_EQ(error, c.error);
            if (c.error == EISDIR)
                EXPECT_EQ(readAll(slot + "/inside"), "kept");
            else
                EXPECT_TRUE(slotHolds("old"));
        }
    }
}

TEST_F(ReplacementFileTest, AnotherAccountRacingLinksOverThePendingNameNeverGetsALinkToTheTargetNorLosesTheOldFile)
{
    writeAll(slot, "0");
    std::string current = "0";
    int committed = 0, refused = 0;
    {
        const Racer racer(nobodyAccount(), [this] {
            if (::symlink(victim.c_str(), (pending + ".staged").c_str()) == 0)
                ::rename((pending + ".staged").c_str(), pending.c_str());
        });
        // Both outcomes many times over, however the scheduler deals the turns.
        for (int round = 1; round <= 300 || ((committed < 5 || refused < 5) && round <= 20000); ++round) {
            // Long enough to be written while the racer is at work, short enough to be put in place
            // between two of its renames now and then.
            const std::string content = std::to_string(round) + std::string(16 << 10, 'x');
            if (replace(content)) {
                current = content;
                ++committed;
            } else {
                ++refused;
            }
            ASSERT_TRUE(slotHolds(current)) << "round " << round;
        }
    }
    EXPECT_GE(committed, 5);
    EXPECT_GE(refused, 5);
    EXPECT_EQ(readAll(victim), "outside");
    for (const std::string& name : leftBehind())
        EXPECT_TRUE(name == "slot.part" || name == "slot.part.staged") << name;
}

}  // namespace
