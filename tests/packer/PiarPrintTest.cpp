// `piar p`: one entry to standard output, byte for byte, checked after the last byte; the errors
// a restore reading through a pipe must be able to tell from good data.

#include "packer/format/ArchiveIndex.h"
#include "packer/format/ArchiveWriter.h"
#include "packer/format/OutputFile.h"
#include "tests/packer/PiarTestSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace piartest;

namespace {

struct Member {
    const char* name;
    std::string data;
    const char* level;
};

std::vector<Member> members()
{
    return {{"db.fbk", recordStream(900000, 3), "-m5"}, {"notes.txt", multilingualText(200000, 4), "-m3"},
            {"blob.bin", randomBytes(70000, 5), "-m3"},  // stored: does not compress
            {"raw.bin", recordStream(50000, 6), "-m0"}, {"empty", "", "-m3"},
            {"sub/-dash name", "in a directory", "-m1"}};
}

// An archive of every member, each added at its own level.
std::string archiveOfMembers(const ScratchDir& dir)
{
    for (const auto& m : members()) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(m.name)).parent_path());
        writeAll(dir.file(m.name), m.data);
        const auto r = run({piarPath(), "a", m.level, dir.file("set.rar"), "--", m.name}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return dir.file("set.rar");
}

TEST(Print, WritesEachEntryByteForByteAndNothingElse)
{
    ScratchDir dir;
    const std::string archive = archiveOfMembers(dir);
    for (const auto& m : members()) {
        const auto r = run({piarPath(), "p", archive, m.name});
        EXPECT_EQ(r.exitCode, 0) << m.name << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_TRUE(r.out == m.data) << m.name;
    }
    // The name as given to `a`, with its "./", finds the same entry.
    EXPECT_EQ(run({piarPath(), "p", archive, "./notes.txt"}).out, members()[1].data);
}

struct PrintFailure {
    const char* name;
    std::vector<std::string> args;  // ARCHIVE stands for the archive
    int exitCode;
};

class PrintFailures : public ::testing::TestWithParam<PrintFailure> {};

TEST_P(PrintFailures, WriteNothingAndOneLine)
{
    ScratchDir dir;
    writeAll(dir.file("a"), "first");
    ASSERT_EQ(run({piarPath(), "a", dir.file("one.rar"), "a"}, dir.path()).exitCode, 0);
    // Two entries of one name cannot come from `piar a`; the writer makes them directly.
    {
        piar::OutputFile out(piar::FileDescriptor(::open(dir.file("twice.rar").c_str(), O_WRONLY | O_CREAT, 0600)),
                             dir.file("twice.rar"));
        piar::ArchiveWriter writer(out);
        writer.writeStart();
        writer.addFile("a", dir.file("a"), 3, 1);
        writer.addFile("a", dir.file("a"), 0, 1);
        writer.writeEnd();
        out.commit();
    }
    std::vector<std::string> argv{piarPath()};
    for (const auto& a : GetParam().args)
        argv.push_back(a == "ARCHIVE" ? dir.file("one.rar") : a == "TWICE" ? dir.file("twice.rar") : a);
    const auto r = run(argv, dir.path());
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, PrintFailures,
                         ::testing::Values(PrintFailure{"NoSuchEntry", {"p", "ARCHIVE", "b"}, 10},
                                           PrintFailure{"NameWithDotDot", {"p", "ARCHIVE", "../a"}, 7},
                                           PrintFailure{"TwoEntriesOfTheName", {"p", "TWICE", "a"}, 2},
                                           PrintFailure{"NoName", {"p", "ARCHIVE"}, 7},
                                           PrintFailure{"TwoNames", {"p", "ARCHIVE", "a", "a"}, 7},
                                           PrintFailure{"UnknownSwitch", {"p", "-m5", "ARCHIVE", "a"}, 7},
                                           PrintFailure{"NotAnArchive", {"p", "a", "a"}, 2},
                                           PrintFailure{"MissingArchive", {"p", "missing.rar", "a"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged data is written as far as it goes, then exit code 3 and one line: only a zero exit
// status says the bytes are good.
TEST(Print, DamagedDataEndsWithExitCode3)
{
    for (const char* level : {"-m0", "-m3", "-m5"}) {
        ScratchDir dir;
        const std::string data = recordStream(400000, 9);
        writeAll(dir.file("db.fbk"), data);
        ASSERT_EQ(run({piarPath(), "a", level, dir.file("day.rar"), "db.fbk"}, dir.path()).exitCode, 0);
        const auto entry = piar::ArchiveIndex::read(dir.file("day.rar")).entries.at(0);
        std::string bytes = readAll(dir.file("day.rar"));
        bytes[entry.dataOffset + entry.packedSize / 2] ^= 0x10;
        writeAll(dir.file("day.rar"), bytes);
        const auto r = run({piarPath(), "p", dir.file("day.rar"), "db.fbk"});
        EXPECT_EQ(r.exitCode, 3) << level << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.out, data) << level;
    }
}

// A reader that stops early (a restore that failed, `head`) ends piar with its own message and
// exit code 5, not with SIGPIPE and not with a crash.
TEST(Print, ClosedPipeIsAWriteError)
{
    ScratchDir dir;
    writeAll(dir.file("db.fbk"), recordStream(3000000, 2));
    ASSERT_EQ(run({piarPath(), "a", "-m1", dir.file("day.rar"), "db.fbk"}, dir.path()).exitCode, 0);
    const auto r = run({"bash", "-c",
                        "'" + piarPath() +
                            "' p day.rar db.fbk 2>err | head -c 1000 >/dev/null; "
                            "echo ${PIPESTATUS[0]}; cat err"},
                       dir.path());
    EXPECT_EQ(r.out, "5\npiar: standard output was closed before the end of \"db.fbk\"\n");
}

// The entry streams through a few buffers of its own whatever its size: printing 96 MiB stored
// takes far less memory than the entry.
TEST(Print, MemoryStaysBoundedWhateverTheEntrySize)
{
    ScratchDir dir;
    std::string block = randomBytes(1 << 20, 7);
    {
        std::ofstream out(dir.file("big"), std::ios::binary);
        for (int i = 0; i < 96; ++i) {
            block[0] = static_cast<char>(i);
            out << block;
        }
    }
    ASSERT_EQ(run({piarPath(), "a", "-m0", dir.file("big.rar"), "big"}, dir.path()).exitCode, 0);
    const auto r = run({"bash", "-c",
                        "'" + piarPath() +
                            "' p big.rar big | cmp - big && echo same; "
                            "/usr/bin/time -f %M '" +
                            piarPath() + "' p big.rar big 2>&1 >/dev/null"},
                       dir.path());
    ASSERT_EQ(r.out.substr(0, 5), "same\n") << r.out;
    const long peakKiB = std::stol(r.out.substr(5));
    EXPECT_LT(peakKiB, 32 * 1024) << "peak resident memory of piar p, KiB";
}

}  // namespace
