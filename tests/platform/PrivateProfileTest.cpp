#include "platform/PrivateProfile.h"

#include "platform/Error.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TwoProcesses.h"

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
    ini.writeString("Sets", "A", "1");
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

}  // namespace
