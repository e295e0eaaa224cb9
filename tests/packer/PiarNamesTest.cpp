// Names as the backup service and administrators meet them: file names that look like switches
// after "--", "./" prefixes, names at the length limit, and names holding terminal control
// characters, which piar prints escaped.

#include "packer/format/ArchiveIndex.h"
#include "tests/packer/PiarTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

struct GivenName {
    const char* given;   // as on the command line, after "--"
    const char* stored;  // as in the archive
};

class AfterDoubleDash : public ::testing::TestWithParam<GivenName> {};

TEST_P(AfterDoubleDash, IsAddedAsAFile)
{
    ScratchDir dir;
    const std::string stored = GetParam().stored;
    writeAll(dir.file(stored), recordStream(20000, 5));
    const auto r = run({piarPath(), "a", "-m5", "-t", "day.rar", "--", GetParam().given}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto index = piar::ArchiveIndex::read(dir.file("day.rar"));
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0].name, stored);
    ASSERT_EQ(bsdtarExtract(dir.file("day.rar"), dir.file("x")), 0);
    EXPECT_EQ(readAll(dir.file("x/" + stored)), readAll(dir.file(stored)));
}

INSTANTIATE_TEST_SUITE_P(Names, AfterDoubleDash,
                         ::testing::Values(GivenName{"-x.fdb", "-x.fdb"}, GivenName{"-m5.fdb", "-m5.fdb"},
                                           GivenName{"--.fdb", "--.fdb"}, GivenName{"-t", "-t"},
                                           GivenName{"./-x.fdb", "-x.fdb"}, GivenName{"./db.fbk", "db.fbk"}));

TEST(SwitchLikeName, WithoutDoubleDashIsAnUnknownSwitch)
{
    ScratchDir dir;
    writeAll(dir.file("-x.fdb"), "data");
    const auto r = run({piarPath(), "a", "day.rar", "-x.fdb"}, dir.path());
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_FALSE(fs::exists(dir.file("day.rar")));
}

// Names up to the file-name limit of 255 bytes: the temporary files beside the archive and
// beside each extracted file must fit too.
class LongName : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongName, RoundTripsAsArchiveAndEntryName)
{
    ScratchDir dir;
    const std::size_t length = GetParam();
    const std::string entry = std::string(length - 4, 'e') + ".fbk";
    const std::string archive = std::string(length - 4, 'a') + ".rar";
    const std::string data = recordStream(100000, 6);
    writeAll(dir.file(entry), data);
    for (int round = 0; round < 2; ++round) {  // create, then replace the entry
        const auto r = run({piarPath(), "a", "-t", archive, "--", entry}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    fs::create_directory(dir.file("x"));
    for (int round = 0; round < 2; ++round) {  // extract, then over the extracted file
        const auto r = run({piarPath(), "x", dir.file(archive), dir.file("x")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(readAll(dir.file("x/" + entry)), data);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("x")), fs::directory_iterator()), 1);
    ASSERT_EQ(unarExtract(dir.file(archive), dir.file("u")), 0);
    EXPECT_EQ(readAll(dir.file("u/" + entry)), data);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongName, ::testing::Values(240, 250, 255));

TEST(ControlCharacters, AreEscapedInListingsAndMessages)
{
    ScratchDir dir;
    const std::string name = "db\x1b[2J\nnext\x9b"
                             "1m.fbk";
    writeAll(dir.file(name), "data");
    const auto added = run({piarPath(), "a", "a.rar", "--", name}, dir.path());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "Added db\\x1B[2J\\x0Anext\\x9B1m.fbk\n");

    const auto listing = run({piarPath(), "l", dir.file("a.rar")});
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.out.find("  db\\x1B[2J\\x0Anext\\x9B1m.fbk\n"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find('\x1b'), std::string::npos);

    const auto missing = run({piarPath(), "a", "b.rar", "--", "gone\x1b]0;title\x07"}, dir.path());
    EXPECT_EQ(missing.exitCode, 6);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    EXPECT_NE(missing.err.find("gone\\x1B]0;title\\x07"), std::string::npos) << missing.err;
}

}  // namespace
