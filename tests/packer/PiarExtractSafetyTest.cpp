// `piar x` writes only below the target directory, whatever names or links an archive brings.

#include "packer/format/ArchiveWriter.h"
#include "packer/format/OutputFile.h"
#include "tests/packer/PiarTestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

// An archive holding `source` under the given stored name, which piar's command line would refuse.
void writeArchiveWithName(const std::string& archive, const std::string& storedName, const std::string& source)
{
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    piar::OutputFile out(piar::FileDescriptor(fd), archive);
    piar::ArchiveWriter writer(out);
    writer.writeStart();
    writer.addFile(storedName, source, 3, 1);
    writer.writeEnd();
    out.commit();
}

class HostileName : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileName, IsRefusedAndNothingIsWrittenOutside)
{
    ScratchDir dir;
    writeAll(dir.file("payload"), "owned");
    const std::string archive = dir.file("evil.rar");
    writeArchiveWithName(archive, GetParam(), dir.file("payload"));
    fs::create_directories(dir.file("deep/target"));

    const auto r = run({piarPath(), "x", archive, dir.file("deep/target")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("deep/evil")));
    EXPECT_FALSE(fs::exists(dir.file("evil")));
    EXPECT_TRUE(fs::is_empty(dir.file("deep/target")));
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName,
                         ::testing::Values("../evil", "../../evil", "a/../../evil", "/tmp/piar-evil-absolute",
                                           "..\\evil", "./.."));

TEST(SymlinkTricks, DirectoryLinkInTargetIsNotFollowed)
{
    ScratchDir dir;
    writeAll(dir.file("payload"), "owned");
    fs::create_directories(dir.file("target"));
    fs::create_directories(dir.file("outside"));
    fs::create_directory_symlink(dir.file("outside"), dir.file("target/link"));
    writeArchiveWithName(dir.file("a.rar"), "link/evil", dir.file("payload"));

    EXPECT_NE(run({piarPath(), "x", dir.file("a.rar"), dir.file("target")}).exitCode, 0);
    EXPECT_TRUE(fs::is_empty(dir.file("outside")));
}

TEST(SymlinkTricks, FileLinkInTargetIsNotWrittenThrough)
{
    ScratchDir dir;
    writeAll(dir.file("payload"), "owned");
    writeAll(dir.file("victim"), "precious");
    fs::create_directories(dir.file("target"));
    fs::create_symlink(dir.file("victim"), dir.file("target/db.fbk"));
    writeArchiveWithName(dir.file("a.rar"), "db.fbk", dir.file("payload"));

    EXPECT_NE(run({piarPath(), "x", dir.file("a.rar"), dir.file("target")}).exitCode, 0);
    EXPECT_EQ(readAll(dir.file("victim")), "precious");
}

TEST(Extract, NestedNamesAndModeAreRestored)
{
    ScratchDir dir;
    writeAll(dir.file("payload"), multilingualText(50000, 4));
    fs::permissions(dir.file("payload"), fs::perms::owner_read | fs::perms::owner_write);
    writeArchiveWithName(dir.file("a.rar"), "sub/dir/file.txt", dir.file("payload"));

    ASSERT_EQ(run({piarPath(), "x", dir.file("a.rar"), dir.file("out")}).exitCode, 0);
    EXPECT_EQ(readAll(dir.file("out/sub/dir/file.txt")), readAll(dir.file("payload")));
    EXPECT_EQ(fs::status(dir.file("out/sub/dir/file.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
