// `piar x` writes only below the target directory, whatever names or links an archive brings.

#include "ArchiveWriter.h"
#include "OutputFile.h"
#include "PiarTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

// An archive holding `source` under the given stored name, which piar's command line would refuse.
void writeArchiveWithName(const std::string& archive, const std::string& storedName, const std::string& source)
{
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    piar::OutputFile out(fd, archive);
    piar::ArchiveWriter writer(out);
    writer.writeStart();
    writer.addFile(storedName, source, 3);
    writer.writeEnd();
    out.commit();
}

class HostileName : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileName, IsRefusedAndNothingIsWrittenOutside)
{
    ScratchDir dir;
    writeFile(dir / "payload", "owned");
    const std::string archive = dir / "evil.rar";
    writeArchiveWithName(archive, GetParam(), dir / "payload");
    fs::create_directories(dir / "deep/target");

    const auto r = run({piarPath(), "x", archive, dir / "deep/target"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir / "deep/evil"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_TRUE(fs::is_empty(dir / "deep/target"));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName,
                         ::testing::Values("../evil", "../../evil", "a/../../evil", "/tmp/piar-evil-absolute",
                                           "..\\evil", "./.."));

TEST(SymlinkTricks, DirectoryLinkInTargetIsNotFollowed)
{
    ScratchDir dir;
    writeFile(dir / "payload", "owned");
    fs::create_directories(dir / "target");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "target/link");
    writeArchiveWithName(dir / "a.rar", "link/evil", dir / "payload");

    EXPECT_NE(run({piarPath(), "x", dir / "a.rar", dir / "target"}).exitCode, 0);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(SymlinkTricks, FileLinkInTargetIsNotWrittenThrough)
{
    ScratchDir dir;
    writeFile(dir / "payload", "owned");
    writeFile(dir / "victim", "precious");
    fs::create_directories(dir / "target");
    fs::create_symlink(dir / "victim", dir / "target/db.fbk");
    writeArchiveWithName(dir / "a.rar", "db.fbk", dir / "payload");

    EXPECT_NE(run({piarPath(), "x", dir / "a.rar", dir / "target"}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "victim"), "precious");
}

TEST(Extract, NestedNamesAndModeAreRestored)
{
    ScratchDir dir;
    writeFile(dir / "payload", multilingualText(50000, 4));
    fs::permissions(dir / "payload", fs::perms::owner_read | fs::perms::owner_write);
    writeArchiveWithName(dir / "a.rar", "sub/dir/file.txt", dir / "payload");

    ASSERT_EQ(run({piarPath(), "x", dir / "a.rar", dir / "out"}).exitCode, 0);
    EXPECT_EQ(readFile(dir / "out/sub/dir/file.txt"), readFile(dir / "payload"));
    EXPECT_EQ(fs::status(dir / "out/sub/dir/file.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
