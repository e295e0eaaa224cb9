// The command line as the backup runner and administrators use it: switches, exit codes,
// adding and replacing entries, and the archive never left half-written under its name.

#include "packer/format/ArchiveIndex.h"
#include "tests/packer/PiarTestSupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

struct SwitchLayout {
    const char* name;
    std::vector<std::string> args;  // ARCHIVE and FILE stand for the paths
    unsigned method;
};

class SwitchLayouts : public ::testing::TestWithParam<SwitchLayout> {};

TEST_P(SwitchLayouts, AreAcceptedWithTheirMethod)
{
    ScratchDir dir;
    writeAll(dir.file("db.fbk"), recordStream(300000, 1));
    std::vector<std::string> argv{piarPath()};
    for (const auto& a : GetParam().args)
        argv.push_back(a == "ARCHIVE" ? dir.file("day.rar") : a);
    const auto r = run(argv, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto index = piar::ArchiveIndex::read(dir.file("day.rar"));
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0].name, "db.fbk");
    EXPECT_EQ(index.entries[0].method, GetParam().method);
    ASSERT_EQ(bsdtarExtract(dir.file("day.rar"), dir.file("x")), 0);
    EXPECT_EQ(readAll(dir.file("x/db.fbk")), readAll(dir.file("db.fbk")));
}

INSTANTIATE_TEST_SUITE_P(
    Runner, SwitchLayouts,
    ::testing::Values(SwitchLayout{"NoSwitchMeansM3", {"a", "ARCHIVE", "db.fbk"}, 3},
                      SwitchLayout{"BestAndTest", {"a", "-m5", "-t", "ARCHIVE", "db.fbk"}, 5},
                      SwitchLayout{"BlanksAndEmptyArguments", {"", " a ", "", " -m5 ", " -t ", "ARCHIVE", "db.fbk"}, 5},
                      SwitchLayout{"AllInOneArgument", {" a  -m5  -t ", "ARCHIVE", "db.fbk"}, 5},
                      SwitchLayout{"SwitchAfterArchive", {"a", "ARCHIVE", "-m1", "db.fbk"}, 1},
                      SwitchLayout{"Store", {"a", "-m0", "ARCHIVE", "db.fbk"}, 0},
                      SwitchLayout{"TestOnly", {"a", "-t", "ARCHIVE", "db.fbk"}, 3},
                      SwitchLayout{"Threads", {"a", "-m4", "-mt3", "ARCHIVE", "db.fbk"}, 4},
                      SwitchLayout{"ThreadsInOneArgument", {" a -mt1 -m2 ", "ARCHIVE", "db.fbk"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct Failure {
    const char* name;
    std::vector<std::string> args;  // paths relative to the scratch directory
    int exitCode;
};

class Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(Failures, ExitWithTheirCodeAndOneLine)
{
    ScratchDir dir;
    writeAll(dir.file("file"), "some data");
    writeAll(dir.file("garbage.rar"), "this is not an archive at all");
    fs::create_directory(dir.file("sub"));
    std::vector<std::string> argv{piarPath()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = run(argv, dir.path());
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Codes, Failures,
                         ::testing::Values(Failure{"NoArguments", {}, 7}, Failure{"UnknownCommand", {"q", "a.rar"}, 7},
                                           Failure{"UnknownSwitch", {"a", "-m9", "a.rar", "file"}, 7},
                                           Failure{"NoThreads", {"a", "-mt0", "a.rar", "file"}, 7},
                                           Failure{"TooManyThreads", {"a", "-mt65", "a.rar", "file"}, 7},
                                           Failure{"ThreadsNotANumber", {"a", "-mtx", "a.rar", "file"}, 7},
                                           Failure{"NoFile", {"a", "a.rar"}, 7},
                                           Failure{"ParentName", {"a", "a.rar", "../file"}, 7},
                                           Failure{"MissingFile", {"a", "a.rar", "missing"}, 6},
                                           Failure{"DirectoryAsFile", {"a", "a.rar", "sub"}, 6},
                                           Failure{"TestGarbage", {"t", "garbage.rar"}, 2},
                                           Failure{"ListGarbage", {"l", "garbage.rar"}, 2},
                                           Failure{"AddToGarbage", {"a", "garbage.rar", "file"}, 2},
                                           Failure{"MissingArchive", {"t", "missing.rar"}, 2},
                                           Failure{"ArchiveInMissingDirectory", {"a", "nodir/a.rar", "file"}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is not a regular file is refused at once with its kind named, before anything is read:
// a FIFO without a writer must not make piar wait (hence the timeout, whose own exit code 124
// would show a hang), a device must not be read for ever.
struct NotRegular {
    const char* name;
    const char* path;  // relative to the scratch directory, or absolute
    const char* kind;
};

class NotRegularFiles : public ::testing::TestWithParam<NotRegular> {};

TEST_P(NotRegularFiles, AreRefusedAtOnceWithExitCode6)
{
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("directory"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("socket").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const auto r = run({"timeout", "20", piarPath(), "a", "-t", dir.file("a.rar"), "--", GetParam().path}, dir.path());
    ::close(listener);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("not a regular file (") + GetParam().kind + ")"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("a.rar")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegularFiles,
                         ::testing::Values(NotRegular{"Fifo", "fifo", "a FIFO"},
                                           NotRegular{"Zero", "/dev/zero", "a character device"},
                                           NotRegular{"Null", "/dev/null", "a character device"},
                                           NotRegular{"Socket", "socket", "a socket"},
                                           NotRegular{"Directory", "directory", "a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The archive is the same byte for byte whatever the number of threads: 2.5 MiB are three
// stretches at -m1 to -m3.
class ThreadCounts : public ::testing::TestWithParam<int> {};

TEST_P(ThreadCounts, GiveTheSameArchive)
{
    ScratchDir dir;
    writeAll(dir.file("db.fbk"), recordStream(5u << 19, 9));
    std::string first;
    for (const char* threads : {"-mt1", "-mt2", "-mt5"}) {
        const std::string archive = dir.file(std::string(threads) + ".rar");
        const auto r =
            run({piarPath(), "a", "-m" + std::to_string(GetParam()), threads, archive, "db.fbk"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (first.empty())
            first = readAll(archive);
        else
            EXPECT_TRUE(readAll(archive) == first) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ThreadCounts, ::testing::Range(1, 6));

TEST(Update, AddingAndReplacingKeepTheOtherEntries)
{
    ScratchDir dir;
    const std::string archive = dir.file("a.rar");
    writeAll(dir.file("one"), multilingualText(200000, 1));
    writeAll(dir.file("two"), recordStream(300000, 2));
    ASSERT_EQ(run({piarPath(), "a", archive, "one"}, dir.path()).exitCode, 0);
    ASSERT_EQ(run({piarPath(), "a", "-m1", archive, "two"}, dir.path()).exitCode, 0);
    writeAll(dir.file("one"), "replaced content");
    ASSERT_EQ(run({piarPath(), "a", "-m5", archive, "one"}, dir.path()).exitCode, 0);

    const auto index = piar::ArchiveIndex::read(archive);
    ASSERT_EQ(index.entries.size(), 2u);
    ASSERT_EQ(bsdtarExtract(archive, dir.file("x")), 0);
    EXPECT_EQ(readAll(dir.file("x/one")), "replaced content");
    EXPECT_EQ(readAll(dir.file("x/two")), readAll(dir.file("two")));
    EXPECT_EQ(run({piarPath(), "t", archive}).exitCode, 0);

    const auto listing = run({piarPath(), "l", archive});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.out.find("two"), std::string::npos);
    EXPECT_NE(listing.out.find("300000"), std::string::npos);
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SafeWriting, FailedRunLeavesThePreviousArchiveAndNoTemporaryFile)
{
    ScratchDir dir;
    const std::string archive = dir.file("a.rar");
    writeAll(dir.file("one"), "first");
    ASSERT_EQ(run({piarPath(), "a", archive, "one"}, dir.path()).exitCode, 0);
    const std::string before = readAll(archive);
    const auto r = run({piarPath(), "a", archive, "one", "missing"}, dir.path());
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(readAll(archive), before);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.rar", "one"}));
}

TEST(SafeWriting, ArchiveIsOwnerOnly)
{
    ScratchDir dir;
    writeAll(dir.file("one"), "first");
    ASSERT_EQ(run({piarPath(), "a", dir.file("a.rar"), "one"}, dir.path()).exitCode, 0);
    EXPECT_EQ(fs::status(dir.file("a.rar")).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

// Starts piar on a large input and ends it with `sig` while it is still writing.
void interruptRun(const ScratchDir& dir, int sig)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) == 0)
            ::execl(piarPath().c_str(), "piar", "a", "-m5", "a.rar", "big", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "piar finished before it was interrupted";
}

TEST(SafeWriting, InterruptedRunNeverLeavesAPartialArchiveUnderTheName)
{
    ScratchDir dir;
    writeAll(dir.file("big"), recordStream(24u << 20, 3));
    writeAll(dir.file("one"), "first");
    ASSERT_EQ(run({piarPath(), "a", "a.rar", "one"}, dir.path()).exitCode, 0);
    const std::string before = readAll(dir.file("a.rar"));

    interruptRun(dir, SIGTERM);
    EXPECT_EQ(readAll(dir.file("a.rar")), before);
    // A catchable signal also removes the temporary file.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.rar", "big", "one"}));

    interruptRun(dir, SIGKILL);
    EXPECT_EQ(readAll(dir.file("a.rar")), before);
    EXPECT_EQ(run({piarPath(), "t", dir.file("a.rar")}).exitCode, 0);
}

}  // namespace
