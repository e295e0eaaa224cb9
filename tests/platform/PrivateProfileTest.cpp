#include "platform/PrivateProfile.h"

#include "platform/Error.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TwoProcesses.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vyn::PrivateProfile;

namespace {

class PrivateProfileTest : public testing::Test {
protected:
    ScratchDir dir;
    std::string path = dir.file("Vyn.ini");
    PrivateProfile ini{path};
};

TEST_F(PrivateProfileTest, ReadsWithCaseInsensitiveNamesAndFirstEqualsEndingTheKey)
{
    writeAll(path, "[Sets]\r\nDestDir=/srv/back\r\nKey=a=b=c\r\n[SourceFiles]\r\n/db/one.fdb=sysdba;pa=ss\r\n");
    EXPECT_EQ(ini.readString("sets", "DESTDIR", "x"), "/srv/back");
    EXPECT_EQ(ini.readString("SETS", "key", "x"), "a=b=c");
    EXPECT_EQ(ini.readString("SourceFiles", "/db/one.fdb", ""), "sysdba;pa=ss");
}

TEST_F(PrivateProfileTest, AbsentKeyGivesDefaultButEmptyValueGivesEmptyText)
{
    writeAll(path, "[Sets]\nServerName=\n");
    EXPECT_EQ(ini.readString("Sets", "ServerName", "127.0.0.1"), "");
    EXPECT_EQ(ini.readString("Sets", "Missing", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ini.readString("Other", "ServerName", "dflt"), "dflt");
    EXPECT_EQ(PrivateProfile(dir.file("none.ini")).readString("Sets", "A", "dflt"), "dflt");
}

TEST_F(PrivateProfileTest, WriteCreatesFileAndSectionsAndAppendsAtSectionEnd)
{
    ini.writeString("Sets", "DestDir", "/a");
    ini.writeString("Mail", "Host", "mx");
    ini.writeString("Sets", "PackBest", "1");
    EXPECT_EQ(readAll(path), "[Sets]\r\nDestDir=/a\r\nPackBest=1\r\n[Mail]\r\nHost=mx\r\n");
}

TEST_F(PrivateProfileTest, WriteReplacesInPlaceWithoutRegardToCase)
{
    writeAll(path, "[Sets]\r\nDestDir=/a\r\nStartHour=23\r\n\r\n[Mail]\r\nHost=mx\r\n");
    ini.writeString("SETS", "destdir", "/b");
    ini.writeString("Sets", "LastDate", "12/16/26");
    EXPECT_EQ(readAll(path), "[Sets]\r\ndestdir=/b\r\nStartHour=23\r\nLastDate=12/16/26\r\n\r\n[Mail]\r\nHost=mx\r\n");
}

TEST_F(PrivateProfileTest, EraseSectionRemovesHeadingAndKeys)
{
    writeAll(path, "[Sets]\r\nA=1\r\n[SourceFiles]\r\n/x=u;p\r\n/y=u;p\r\n[Mail]\r\nHost=h\r\n");
    ini.eraseSection("sourcefiles");
    EXPECT_EQ(readAll(path), "[Sets]\r\nA=1\r\n[Mail]\r\nHost=h\r\n");
    EXPECT_TRUE(ini.readSectionValues("SourceFiles").empty());
}

TEST_F(PrivateProfileTest, SectionPairsComeInFileOrderWithTheFirstLineWinning)
{
    writeAll(path, "[SourceFiles]\r\n/b.fdb=u2;p2\r\n/A.fdb=u1;p1\r\n/a.FDB=u3;p3\r\nnot a key line\r\n");
    const auto pairs = ini.readSectionValues("SourceFiles");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("/b.fdb", "u2;p2")));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>("/A.fdb", "u1;p1")));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>("/a.FDB", "u1;p1")));
}

TEST_F(PrivateProfileTest, ValueArrivesThroughA2048CharacterBuffer)
{
    const std::string longValue(3000, 'v');
    ini.writeString("Sets", "DestDir", longValue);
    EXPECT_EQ(ini.readString("Sets", "DestDir", ""), std::string(2047, 'v'));
    EXPECT_EQ(ini.readSectionValues("Sets").at(0).second, std::string(2047, 'v'));
}

TEST_F(PrivateProfileTest, KeysBeyondThe16384CharacterListAreNotSeen)
{
    // 100-character keys take 101 characters each in the list: 162 fit in 16383.
    std::string content = "[SourceFiles]\r\n";
    for (int i = 0; i < 170; ++i) {
        std::string key = std::to_string(1000 + i);
        key.resize(100, 'k');
        content += key + "=u;p\r\n";
    }
    writeAll(path, content);
    const auto pairs = ini.readSectionValues("SourceFiles");
    ASSERT_EQ(pairs.size(), 162u);
    EXPECT_EQ(pairs.back().first.substr(0, 4), "1161");
}

TEST_F(PrivateProfileTest, WriteKeepsTheFileModeAndIsRefusedForAReadOnlyFile)
{
    // A new file is 0660 whatever the umask: another administrator may write it, nobody else read it.
    const mode_t umaskBefore = ::umask(022);
    ini.writeString("Sets", "A", "1");
    ::umask(umaskBefore);
    struct stat created {};
    ::stat(path.c_str(), &created);
    EXPECT_EQ(created.st_mode & 07777, 0660u);
    ::chmod(path.c_str(), 0640);
    ini.writeString("Sets", "B", "2");
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ::chmod(path.c_str(), 0444);
    try {
        ini.writeString("Sets", "LastDate", "x");
        FAIL() << "write to a read-only file succeeded";
    } catch (const vyn::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(readAll(path), "[Sets]\r\nA=1\r\nB=2\r\n");
}

TEST_F(PrivateProfileTest, WriteIntoAMissingDirectoryIsRefused)
{
    PrivateProfile nowhere(dir.file("missing/Vyn.ini"));
    EXPECT_THROW(nowhere.writeString("Sets", "A", "1"), vyn::Error);
}

TEST_F(PrivateProfileTest, TwoProcessesWritingDifferentKeysAtOnceLoseNothing)
{
    constexpr int KeysPerWriter = 150;
    ASSERT_TRUE(runInTwoProcesses([&](const std::string& prefix) {
        PrivateProfile own(path);
        for (int i = 0; i < KeysPerWriter; ++i)
            own.writeString("Sets", prefix + std::to_string(i), std::to_string(i));
    }));

    EXPECT_EQ(ini.readSectionValues("Sets").size(), 2u * KeysPerWriter);
    for (int i = 0; i < KeysPerWriter; ++i) {
        EXPECT_EQ(ini.readString("Sets", "child" + std::to_string(i), "lost"), std::to_string(i));
        EXPECT_EQ(ini.readString("Sets", "parent" + std::to_string(i), "lost"), std::to_string(i));
    }
}

TEST_F(PrivateProfileTest, UpdateMakesItsChangesInOrderAsSingleWritesAndErasuresWould)
{
    using vyn::ProfileChange;
    struct Case {
        const char* name;
        std::string before;
        std::vector<ProfileChange> changes;
        std::string after;
    };
    const std::vector<Case> cases{
        {"creates the file and its sections",
         "",
         {ProfileChange::write("Sets", "DestDir", "/a"), ProfileChange::write("Mail", "Host", "mx"),
          ProfileChange::erase("SourceFiles"), ProfileChange::write("SourceFiles", "/db/one.fdb", "u;p")},
         "[Sets]\r\nDestDir=/a\r\n[Mail]\r\nHost=mx\r\n[SourceFiles]\r\n/db/one.fdb=u;p\r\n"},
        {"keeps every key it does not name",
         "[Sets]\r\nDestDir=/old\r\nLastDate=12/15/26\r\n[SourceFiles]\r\n/x=u;p\r\n",
         {ProfileChange::write("Sets", "DestDir", "/new"), ProfileChange::erase("SourceFiles"),
          ProfileChange::write("SourceFiles", "/y", "v;q")},
         "[Sets]\r\nDestDir=/new\r\nLastDate=12/15/26\r\n[SourceFiles]\r\n/y=v;q\r\n"},
        {"a later write of the same key wins at the place of the first",
         "",
         {ProfileChange::write("SourceFiles", "/A.fdb", "u1;p1"),
          ProfileChange::write("SourceFiles", "/b.fdb", "u2;p2"),
          ProfileChange::write("SourceFiles", "/a.FDB", "u3;p3")},
         "[SourceFiles]\r\n/a.FDB=u3;p3\r\n/b.fdb=u2;p2\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::remove(path.c_str());
        if (!test.before.empty())
            writeAll(path, test.before);
        ini.update(test.changes);
        EXPECT_EQ(readAll(path), test.after);
    }
}

TEST_F(PrivateProfileTest, UpdateThatChangesNothingWritesNothingWhileAChangeToAReadOnlyFileIsRefusedWhole)
{
    using vyn::ProfileChange;
    // Nothing to erase in a missing file: it stays missing.
    ini.update({ProfileChange::erase("SourceFiles")});
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    writeAll(path, "[Sets]\nDestDir=/a\n[SourceFiles]\n/x=u;p\n");
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    struct stat before {};
    ::stat(path.c_str(), &before);
    // The same values again: neither written nor refused, even by a user who may only read.
    const std::vector<ProfileChange> same{ProfileChange::write("Sets", "DestDir", "/a"),
                                          ProfileChange::erase("SourceFiles"),
                                          ProfileChange::write("SourceFiles", "/x", "u;p")};
    EXPECT_EQ(runAsNobody([&] {
                  try {
                      PrivateProfile(path).update(same);
                      return 0;
                  } catch (const vyn::Error&) {
                      return 1;
                  }
              }),
              0);
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);

    try {
        ini.update({ProfileChange::write("Sets", "DestDir", "/b"), ProfileChange::erase("SourceFiles")});
        FAIL() << "update of a read-only file succeeded";
    } catch (const vyn::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(readAll(path), "[Sets]\nDestDir=/a\n[SourceFiles]\n/x=u;p\n");
}

TEST_F(PrivateProfileTest, ReadersSeeAnUpdateWholeAndAWriterOfAnotherKeyLosesNothing)
{
    using vyn::ProfileChange;
    constexpr int Rounds = 150;
    constexpr int Entries = 40;
    // Two source lists of the same length that differ in every value: a reader that sees
    // half of an update sees values of both.
    auto update = [](int round) {
        std::vector<ProfileChange> changes{ProfileChange::write("Sets", "DestDir", std::to_string(round)),
                                           ProfileChange::erase("SourceFiles")};
        for (int i = 0; i < Entries; ++i)
            changes.push_back(ProfileChange::write("SourceFiles", "/db/" + std::to_string(i) + ".fdb",
                                                   round % 2 ? "odd;x" : "even;x"));
        return changes;
    };
    ini.update(update(0));
    ASSERT_TRUE(runInTwoProcesses([&](const std::string& who) {
        PrivateProfile own(path);
        for (int round = 1; round <= Rounds; ++round) {
            if (who == "parent") {
                own.update(update(round));
                continue;
            }
            own.writeString("Sets", "LastDate", std::to_string(round));
            const auto sources = own.readSectionValues("SourceFiles");
            const bool whole = sources.size() == size_t(Entries) &&
                               std::all_of(sources.begin(), sources.end(),
                                           [&](const auto& entry) { return entry.second == sources[0].second; });
            if (!whole)
                ::_exit(1);
        }
    }));
    EXPECT_EQ(ini.readString("Sets", "LastDate", "lost"), std::to_string(Rounds));
    EXPECT_EQ(ini.readString("Sets", "DestDir", ""), std::to_string(Rounds));
    EXPECT_EQ(ini.readSectionValues("SourceFiles").size(), size_t(Entries));
}

}  // namespace
