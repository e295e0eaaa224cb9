#include "core/backup/PackerRunner.h"
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "platform/Clock.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/PrivateProfile.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SettingsFiles.h"

#include <QFile>

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

using namespace vyn;

namespace fs = std::filesystem;

namespace {

// The backup module of a real run: real server, real packer, its files in the test's directories.
// A test may hand it a scripted packer to write out instead of the carried one.
class StoreRunModule : public TVynServ {
public:
    StoreRunModule(const std::string& appDir, const std::string& tempDir)
    {
        IniFile = appDir + "/Vyn.ini";
        LogFile = appDir + "/Log.txt";
        TempDir = tempDir + "/";
        PackerFile = TempDir + "~r.tmp";
    }

    bool ExtractPacker() override
    {
        if (scriptedPacker.empty())
            return TVynServ::ExtractPacker();
        writeAll(PackerFile, "#!/bin/sh\n" + scriptedPacker);
        ::chmod(PackerFile.c_str(), 0700);
        return true;
    }

    std::string scriptedPacker;
};

std::string carriedPacker()
{
    QFile resource(":/Piar");
    resource.open(QIODevice::ReadOnly);
    return resource.readAll().toStdString();
}

// Two databases on the local server, made once for all tests, with the digest of their rows.
struct Databases {
    testfb::SharedDirectory directory;
    std::string one = directory.path("ONE.FDB");
    std::string two = directory.path("TWO.FDB");
    std::string oneDigest, twoDigest;
};
Databases* databases = nullptr;

class ArchiveStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        databases = new Databases;
        testfb::makeDatabase(databases->one, 2, 11);
        testfb::makeDatabase(databases->two, 2, 12);
        databases->oneDigest = testfb::contentDigest(databases->one);
        databases->twoDigest = testfb::contentDigest(databases->two);
    }
    static void TearDownTestSuite()
    {
        delete databases;
        databases = nullptr;
    }

    void SetUp() override
    {
        for (const std::string& directory : {app, temp, share})
            fs::create_directory(directory);
        // The server writes backup files into these as its own user.
        ::chmod(temp.c_str(), 0777);
        ::chmod(share.c_str(), 0777);
        sets = {{"DestDir", store}, {"ServerName", "127.0.0.1"}, {"PackTest", "1"}};
        sources = {{databases->one, "SYSDBA;" + testfb::sysdbaPassword()}};
    }

    void writeSettings() { writeAll(IniFile, settingsSection("Sets", sets) + settingsSection("SourceFiles", sources)); }

    bool runOn(const QDate& date)
    {
        writeSettings();
        vyn::VirtualTime time(QDateTime(date, QTime(10, 0, 0)));
        return module.RunBackups(25);
    }

    std::vector<std::string> logMessages() const { return activityLogMessages(LogFile); }

    // Extracts the archive with bsdtar, restores the backup file with gbak and returns the
    // digest of the restored rows.
    std::string restoredDigest(const std::string& archive, const std::string& backupName)
    {
        const std::string out = scratchShared.path("x" + std::to_string(++restores));
        fs::create_directory(out);
        ::chmod(out.c_str(), 0777);
        const auto extracted = testfb::run("bsdtar", {"-xf", archive, "-C", out});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
        const std::string restored = out + "/restored.fdb";
        const auto result = testfb::restore(out + "/" + backupName, restored);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return testfb::contentDigest(restored);
    }

    static bool listsWithBsdtar(const std::string& archive)
    {
        return testfb::run("bsdtar", {"-tf", archive}).exitCode == 0;
    }

    static std::vector<std::string> filesIn(const std::string& directory)
    {
        std::vector<std::string> names;
        if (fs::is_directory(directory))
            for (const auto& entry : fs::directory_iterator(directory))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static ino_t inodeOf(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_ino;
    }

    static unsigned modeOf(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

public:
    ScratchDir dir;
    testfb::SharedDirectory scratchShared;
    std::string app = dir.file("app"), store = dir.file("store"), mirror = dir.file("mirror");
    std::string temp = scratchShared.path("tmp"), share = scratchShared.path("share");
    StoreRunModule module{app, temp};
    std::map<std::string, std::string> sets;
    std::vector<std::pair<std::string, std::string>> sources;
    int restores = 0;
    std::function<void()> restoreAfterRun;
};

// Files this process writes may not grow past the limit (a write past it fails with EFBIG);
// the returned function lifts the limit again.
std::function<void()> limitFileSize(rlim_t bytes)
{
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    return [saved] { ::setrlimit(RLIMIT_FSIZE, &saved); };
}

const QDate Wednesday(2023, 3, 1);
const QDate SundayAtMonthEnd(2023, 4, 30);

TEST_F(ArchiveStoreTest, TwoDatabasesLandInTheirDaySlotsAndRestoreWithTheSameRows)
{
    sources.push_back({databases->two, "SYSDBA;" + testfb::sysdbaPassword()});
    ASSERT_TRUE(runOn(Wednesday)) << readAll(LogFile);

    const std::vector<std::string> messages = logMessages();
    std::vector<std::string> steps;
    for (const std::string& message : messages)
        if (message.rfind("Archived ", 0) != 0)
            steps.push_back(message);
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Start backup ONE.FDB", "Start pack ONE.fbk", "Back and Pack ONE success!",
                                        "Start backup TWO.FDB", "Start pack TWO.fbk", "Back and Pack TWO success!"}));
    // Before each success: where the archive went, its size and how long its database took.
    for (const std::string name : {"ONE", "TWO"}) {
        const std::string archive = store + "/Days/3" + name + ".rar";
        const auto success = std::find(messages.begin(), messages.end(), "Back and Pack " + name + " success!");
        ASSERT_TRUE(success != messages.begin() && success != messages.end()) << name;
        const std::string& archived = success[-1];
        EXPECT_EQ(archived.rfind("Archived " + archive + ": " + std::to_string(fs::file_size(archive)) + " bytes; " +
                                     name + ".FDB took ",
                                 0),
                  0u)
            << archived;
        EXPECT_TRUE(archived.ends_with(" s")) << archived;
    }
    EXPECT_EQ(filesIn(store + "/Days"), (std::vector<std::string>{"3ONE.rar", "3TWO.rar"}));
    EXPECT_TRUE(filesIn(store + "/Weeks").empty());
    EXPECT_TRUE(filesIn(store + "/Months").empty());
    EXPECT_EQ(modeOf(store + "/Days/3ONE.rar"), 0640u);
    // The backup files and the written-out packer are gone.
    EXPECT_TRUE(filesIn(temp).empty());
    EXPECT_EQ(vyn::PrivateProfile(IniFile).readString("Sets", "LastDate", ""), "03/01/23");

    EXPECT_EQ(restoredDigest(store + "/Days/3ONE.rar", "ONE.fbk"), databases->oneDigest);
    EXPECT_EQ(restoredDigest(store + "/Days/3TWO.rar", "TWO.fbk"), databases->twoDigest);
}

TEST_F(ArchiveStoreTest, ASundayAtAMonthsEndFillsDayWeekMonthAndMirrorSlots)
{
    sets["MirrorDestDir"] = mirror;
    sets["PackBest"] = "1";
    ASSERT_TRUE(runOn(SundayAtMonthEnd)) << readAll(LogFile);

    const std::string day = readAll(store + "/Days/7ONE.rar");
    EXPECT_FALSE(day.empty());
    EXPECT_EQ(filesIn(store + "/Weeks"), std::vector<std::string>{"17ONE.rar"});
    EXPECT_EQ(filesIn(store + "/Months"), std::vector<std::string>{"04ONE.rar"});
    EXPECT_EQ(filesIn(mirror), std::vector<std::string>{"7ONE.rar"});
    for (const std::string& copy : {store + "/Weeks/17ONE.rar", store + "/Months/04ONE.rar", mirror + "/7ONE.rar"}) {
        EXPECT_EQ(readAll(copy), day) << copy;
        EXPECT_EQ(modeOf(copy), 0640u) << copy;
    }
    EXPECT_EQ(restoredDigest(mirror + "/7ONE.rar", "ONE.fbk"), databases->oneDigest);
}

TEST_F(ArchiveStoreTest, ABackupFileOnAShareIsTakenIntoTheTemporaryDirectory)
{
    // The server sees the directory under the path without a separator at its end; this machine
    // reaches the same directory as the share.
    sets["FB_BackPath"] = share;
    sets["Net_BackDir"] = share;
    ASSERT_TRUE(runOn(Wednesday)) << readAll(LogFile);
    EXPECT_EQ(module.FBBackPath, share + "/");
    EXPECT_TRUE(filesIn(share).empty());
    EXPECT_TRUE(filesIn(temp).empty());
    EXPECT_EQ(restoredDigest(store + "/Days/3ONE.rar", "ONE.fbk"), databases->oneDigest);
}

// Database file names that look like the packer's switches, or come near the file-name limit,
// are backed up and restore like any other. (The server's backup file keeps the database's path
// with a one-byte length, so the long name's whole path stays within 255 bytes.)
TEST_F(ArchiveStoreTest, NamesLikeSwitchesAndLongNamesBackUpAndRestore)
{
    std::string shortDirectory = "/tmp/vXXXXXX";
    ASSERT_TRUE(::mkdtemp(shortDirectory.data()));
    ::chmod(shortDirectory.c_str(), 0777);
    const std::unique_ptr<std::string, void (*)(std::string*)> removed(
        &shortDirectory, [](std::string* path) { fs::remove_all(*path); });
    const std::vector<std::string> databases = {scratchShared.path("-x.fdb"), scratchShared.path("-m5.fdb"),
                                                scratchShared.path("--.fdb"),
                                                shortDirectory + "/" + std::string(236, 'n') + ".fdb"};
    const int seeds[] = {11, 12, 21, 41};
    sources.clear();
    for (size_t i = 0; i < databases.size(); ++i) {
        testfb::makeDatabase(databases[i], 1, seeds[i]);
        sources.push_back({databases[i], "SYSDBA;" + testfb::sysdbaPassword()});
    }
    sets["MirrorDestDir"] = mirror;
    EXPECT_TRUE(runOn(Wednesday)) << readAll(LogFile);
    for (const std::string& database : databases) {
        const std::string base = fs::path(database).stem().string();
        SCOPED_TRACE(base.substr(0, 20));
        const std::string archive = store + "/Days/3" + base + ".rar";
        EXPECT_EQ(readAll(mirror + "/3" + base + ".rar"), readAll(archive));
        EXPECT_EQ(restoredDigest(archive, base + ".fbk"), testfb::contentDigest(database));
    }
}

struct FailureCase {
    const char* name;
    std::function<void(ArchiveStoreTest&)> arrange;
    std::function<std::string(const ArchiveStoreTest&)> message;
    // What the line after the message says the cause was.
    std::string reason;
    // How many of the slots day, week, month and mirror, in this order, the failed run had
    // already replaced with complete new archives; the others must be untouched.
    size_t replacedSlots = 0;
};

TEST_F(ArchiveStoreTest, EveryFailureLogsItsLineAndLeavesThePreviousArchivesWhole)
{
    auto& self = *this;
    const FailureCase cases[] = {
        {"empty archive root", [](auto& t) { t.sets["DestDir"] = ""; },
         [](const auto&) { return std::string("Dir  not exists"); }, "No such file or directory"},
        {"archive root without its parent", [](auto& t) { t.sets["DestDir"] = t.store + "/missing/root"; },
         [](const auto& t) { return "Dir " + t.store + "/missing/root not exists"; }, "No such file or directory"},
        {"mirror that cannot be created", [](auto& t) { t.sets["MirrorDestDir"] = t.mirror + "/missing/m"; },
         [](const auto& t) { return "MirrorDir " + t.mirror + "/missing/m not exists"; }, "No such file or directory"},
        {"server backup refused", [](auto& t) { t.sources[0].second = "SYSDBA;wrong password"; },
         // The name in this message is what follows the last backslash or colon: for a path
         // with slashes, the whole path.
         [](const auto&) { return "Backup of " + databases->one + " error!"; },
         "Your user name and password are not defined"},
        {"backup file not on the share",
         [](auto& t) {
             t.sets["Net_BackDir"] = t.share;
             fs::create_directory(t.temp + "/elsewhere");
             ::chmod((t.temp + "/elsewhere").c_str(), 0777);
             t.sets["FB_BackPath"] = t.temp + "/elsewhere";
         },
         [](const auto& t) { return "File " + t.share + "/ONE.fbk not exists!"; },
         "The server reported the backup as done, but no file is at that name"},
        {"copy into the temporary directory failed",
         [](auto& t) {
             t.sets["Net_BackDir"] = t.share;
             t.sets["FB_BackPath"] = t.share;
             // The run's files may not grow past 64 KiB: the backup file's copy fails (the packer
             // written out is a short script, never reached).
             t.module.scriptedPacker = "exit 0\n";
             t.restoreAfterRun = limitFileSize(64 * 1024);
         },
         [](const auto& t) { return "File " + t.share + "/ONE.fbk not copied to TempDir!"; }, "File too large"},
        {"packer failed", [](auto& t) { t.module.scriptedPacker = "echo 'piar: disk on fire' >&2\nexit 2\n"; },
         [](const auto&) { return std::string("Pack of ONE.fbk error!"); },
         "The packer ended with exit status 2: piar: disk on fire"},
        {"archive password longer than the packer takes",
         [](auto& t) { t.sets["ArchivePassword"] = std::string(vyn::MaxArchivePasswordBytes + 1, 'p'); },
         [](const auto&) { return std::string("Pack of ONE.fbk error!"); },
         "The archive password is longer than the packer takes (1024 bytes)"},
        {"packer killed", [](auto& t) { t.module.scriptedPacker = "kill -KILL $$\n"; },
         [](const auto&) { return std::string("Pack of ONE.fbk error!"); },
         "The packer was ended by signal 9 (Killed)"},
        {"packer over its time limit",
         [](auto& t) {
             t.sets["PackTimeout"] = "1";
             t.module.scriptedPacker = "touch \"$3\"\nsleep 30\n";
         },
         [](const auto&) { return std::string("Pack of ONE.fbk error!"); },
         "The packer did not finish within its time limit of 1 s (PackTimeout)"},
        {"week copy failed", [](auto& t) { fs::create_directories(t.store + "/Weeks/17ONE.rar.part/x"); },
         [](const auto& t) { return "File week " + t.store + "/Weeks/17ONE.rar not copied!"; }, "Is a directory", 1},
        {"month copy failed", [](auto& t) { fs::create_directories(t.store + "/Months/04ONE.rar.part/x"); },
         [](const auto& t) { return "File month " + t.store + "/Months/04ONE.rar not copied!"; }, "Is a directory", 2},
        {"mirror copy failed", [](auto& t) { fs::create_directories(t.mirror + "/7ONE.rar.part/x"); },
         [](const auto& t) { return "File mirror " + t.mirror + "/7ONE.rar not copied!"; }, "Is a directory", 3},
    };
    const std::vector<std::string> slotPaths = {store + "/Days/7ONE.rar", store + "/Weeks/17ONE.rar",
                                                store + "/Months/04ONE.rar", mirror + "/7ONE.rar"};
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A good run fills every slot first.
        fs::remove_all(store);
        fs::remove_all(mirror);
        ::unlink(LogFile.c_str());
        SetUp();
        module.scriptedPacker.clear();
        sets["MirrorDestDir"] = mirror;
        ASSERT_TRUE(runOn(SundayAtMonthEnd)) << readAll(LogFile);
        std::vector<std::string> before;
        std::vector<ino_t> inodes;
        for (const std::string& slot : slotPaths) {
            before.push_back(readAll(slot));
            inodes.push_back(fs::status(slot).type() == fs::file_type::regular ? inodeOf(slot) : 0);
        }

        c.arrange(self);
        EXPECT_FALSE(runOn(SundayAtMonthEnd));
        if (restoreAfterRun)
            std::exchange(restoreAfterRun, nullptr)();
        const std::vector<std::string> messages = logMessages();
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[messages.size() - 2], c.message(self));
        EXPECT_EQ(messages.back().rfind("Reason: ", 0), 0u) << messages.back();
        EXPECT_NE(messages.back().find(c.reason), std::string::npos) << messages.back();

        for (size_t i = 0; i < slotPaths.size(); ++i) {
            SCOPED_TRACE(slotPaths[i]);
            ASSERT_TRUE(fs::is_regular_file(slotPaths[i]));
            if (i < c.replacedSlots) {
                EXPECT_NE(inodeOf(slotPaths[i]), inodes[i]);
                EXPECT_TRUE(listsWithBsdtar(slotPaths[i]));
            } else {
                EXPECT_EQ(inodeOf(slotPaths[i]), inodes[i]);
                EXPECT_EQ(readAll(slotPaths[i]), before[i]);
            }
        }
        fs::remove_all(temp);
    }
}

// With an archive password every archive of the run (day slot and mirror) is encrypted, data
// and headers: other RAR readers open it with the password only, the backup file restores to
// the same rows, and neither the backup file's name nor the password stands anywhere in clear.
TEST_F(ArchiveStoreTest, AnArchivePasswordEncryptsEveryArchiveWhichOtherReadersOpenOnlyWithIt)
{
    const std::string password = "night vault 7";
    sets["ArchivePassword"] = protectSecret(password);
    sets["MirrorDestDir"] = mirror;
    ASSERT_TRUE(runOn(Wednesday)) << readAll(LogFile);

    for (const std::string& archive : {store + "/Days/3ONE.rar", mirror + "/3ONE.rar"}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(readAll(archive).find("ONE.fbk"), std::string::npos);
        EXPECT_FALSE(listsWithBsdtar(archive));
        const std::string wrong = scratchShared.path("wrong" + std::to_string(++restores));
        EXPECT_NE(testfb::run("7z", {"x", "-y", "-o" + wrong, "-pnot the password", archive}).exitCode, 0);
        EXPECT_FALSE(fs::exists(wrong + "/ONE.fbk") && fs::file_size(wrong + "/ONE.fbk") > 0);
        for (const auto& [reader, arguments] :
             std::vector<std::pair<std::string, std::function<std::vector<std::string>(const std::string&)>>>{
                 {"7z",
                  [&](const std::string&
                          out) { return std::vector<std::string>{"x", "-y", "-o" + out, "-p" + password, archive}; }},
                 {"unar", [&](const std::string& out) {
                      return std::vector<std::string>{"-q", "-f", "-D", "-o", out, "-p", password, archive};
                  }}}) {
            const std::string out = scratchShared.path(reader + std::to_string(++restores));
            fs::create_directory(out);
            ::chmod(out.c_str(), 0777);
            const testfb::CommandResult extracted = testfb::run(reader, arguments(out));
            ASSERT_EQ(extracted.exitCode, 0) << reader << ": " << extracted.output;
            const std::string restored = out + "/restored.fdb";
            EXPECT_EQ(testfb::restore(out + "/ONE.fbk", restored).exitCode, 0) << reader;
            EXPECT_EQ(testfb::contentDigest(restored), databases->oneDigest) << reader;
        }
    }
    EXPECT_EQ(readAll(LogFile).find(password), std::string::npos);
    EXPECT_EQ(readAll(IniFile).find(password), std::string::npos);
}

// The packer gets the password on its descriptor 3, one line, and "-hp -pfd3" on its command
// line, which other processes can read: never the password itself.
TEST_F(ArchiveStoreTest, ThePasswordReachesThePackerOnItsDescriptorNeverOnItsCommandLine)
{
    const std::string password = "written by hand";
    sets["ArchivePassword"] = password;
    const std::string arguments = dir.file("arguments"), handed = dir.file("handed");
    module.scriptedPacker = "printf '%s\\n' \"$@\" > '" + arguments + "'\ncat <&3 > '" + handed + "'\nexit 3\n";
    EXPECT_FALSE(runOn(Wednesday));
    EXPECT_EQ(readAll(handed), password + "\n");
    const std::string said = readAll(arguments);
    EXPECT_NE(said.find("a\n-t\n-hp\n-pfd3\n"), std::string::npos) << said;
    EXPECT_EQ(said.find(password), std::string::npos) << said;
}

// An archive password that cannot be turned back (tampered with, or protected on another
// machine) ends the run before any backup with the reason; nothing is packed without it.
TEST_F(ArchiveStoreTest, AnArchivePasswordThatCannotBeReadEndsTheRunBeforeAnyBackup)
{
    sets["ArchivePassword"] = std::string(vyn::ProtectedMark) + "AAAAtampered";
    EXPECT_THROW(runOn(Wednesday), vyn::Error);
    const std::vector<std::string> messages = logMessages();
    const auto failure =
        std::find(messages.begin(), messages.end(), "The archive password (ArchivePassword in [Sets]) cannot be read");
    ASSERT_NE(failure, messages.end()) << readAll(LogFile);
    ASSERT_NE(failure + 1, messages.end());
    EXPECT_EQ(failure[1].rfind("Reason: ", 0), 0u) << failure[1];
    EXPECT_TRUE(filesIn(store + "/Days").empty());
    EXPECT_EQ(vyn::PrivateProfile(IniFile).readString("Sets", "LastDate", "<none>"), "<none>");
}

class PlantedPackerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.path().c_str(), 0755);
        ::mkdir(shared.c_str(), 01777);
        ::chmod(shared.c_str(), 01777);
        writeAll(victim, "precious");
        ::chmod(victim.c_str(), 0666);
    }

    ScratchDir dir;
    std::string shared = dir.file("tmp");
    std::string victim = dir.file("victim");
    StoreRunModule module{dir.path(), shared};
};

TEST_F(PlantedPackerTest, ALinkAtThePackerNameIsReplacedNotWrittenThrough)
{
    ASSERT_EQ(::symlink(victim.c_str(), module.PackerFile.c_str()), 0);
    EXPECT_TRUE(module.ExtractPacker());
    EXPECT_EQ(readAll(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat(module.PackerFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(readAll(module.PackerFile), carriedPacker());
}

TEST_F(PlantedPackerTest, AFileOrLinkOfAnotherUserMakesTheWriteFailAndIsNeverRun)
{
    const std::string marker = dir.file("ran");
    for (bool link : {false, true}) {
        ::unlink(module.PackerFile.c_str());
        if (link) {
            ASSERT_EQ(::symlink(victim.c_str(), module.PackerFile.c_str()), 0);
        } else {
            writeAll(module.PackerFile, "#!/bin/sh\ntouch " + marker + "\n");
            ::chmod(module.PackerFile.c_str(), 0777);
        }
        // The planted name belongs to root; the run is made by an ordinary user.
        const int result = runAsNobody([&] {
            try {
                module.ExtractPacker();
                return 1;
            } catch (const vyn::Error& error) {
                return std::string(error.what()).rfind("Cannot create file \"" + module.PackerFile + "\".", 0) == 0 ? 0
                                                                                                                    : 2;
            }
        });
        EXPECT_EQ(result, 0) << (link ? "link" : "file");
        EXPECT_EQ(readAll(victim), "precious");
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
