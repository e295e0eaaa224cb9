// Runs that tell the truth, as an operator meets them: the real host as the services' account
// against the real server in the package's layout. Every database is tried or named, every
// failure has its reason on the next line, LastDate moves only when every database was backed
// up, the previous archives stay whole, and the next run leaves nothing of an interrupted one.
#include "platform/FileDescriptor.h"
#include "platform/PrivateProfile.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/InstalledLayout.h"
#include "tests/support/Processes.h"
#include "tests/support/RunAsUser.h"

#include <QDate>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/mount.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Database {
    testfb::SharedDirectory directory;
    std::string path = directory.path("ONE.FDB");
    // Big enough that its packing at the best method lasts seconds: long enough to be caught.
    std::string big = directory.path("BIG.FDB");
};
Database* database = nullptr;

class TruthfulRunTest : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        database = new Database;
        testfb::makeDatabase(database->path, 2, 41);
        testfb::makeDatabase(database->big, 32, 43);
    }
    static void TearDownTestSuite()
    {
        delete database;
        database = nullptr;
    }

    void writeSettings(const std::map<std::string, std::string>& extraSets = {},
                       const std::vector<std::pair<std::string, std::string>>& sources = {}) const
    {
        std::map<std::string, std::string> sets{
            {"DestDir", layout.store}, {"ServerName", testfb::Host}, {"PackTest", "1"}, {"LastDate", "01/01/20"}};
        for (const auto& [key, value] : extraSets)
            sets[key] = value;
        layout.writeSettings(sets, sources.empty()
                                       ? std::vector<std::pair<std::string, std::string>>{{database->path, password()}}
                                       : sources);
    }

    static std::string password() { return "SYSDBA;" + testfb::sysdbaPassword(); }
    std::string lastDate() const
    {
        return vyn::PrivateProfile(layout.settingsFile()).readString("Sets", "LastDate", "");
    }
    InstalledLayout::Run run() const { return layout.backUpAs(servicesAccount()); }
    // The log's lines from the given one on.
    std::vector<std::string> logFrom(size_t first) const
    {
        const std::vector<std::string> all = layout.log();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())),
                                        all.end());
    }
    // Every file in the store, with its content.
    std::map<std::string, std::string> storeContent() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(layout.store))
            if (entry.is_regular_file())
                files[entry.path().string()] = readAll(entry.path().string());
        return files;
    }

    std::string today = std::to_string(QDate::currentDate().dayOfWeek());
    InstalledLayout layout{VYN_SERVICES_EXE};
};

// A packer of the host's run, once it is at work.
int packerOfTheRun(const InstalledLayout& layout)
{
    int packer = 0;
    waitUntil(
        [&] {
            const std::vector<int> found = processesWhoseExecutable([&](const std::string& path) {
                return path.starts_with(layout.tmp + "/vyn-run-") && path.ends_with("/~r.tmp");
            });
            packer = found.empty() ? 0 : found.front();
            return packer != 0;
        },
        60000);
    return packer;
}

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> sets;
    std::function<std::vector<std::pair<std::string, std::string>>(const TruthfulRunTest&)> sources;
    // Done while the run goes on.
    std::function<void(const TruthfulRunTest&)> meanwhile;
    std::string message;
    std::string reason;
};

TEST_F(TruthfulRunTest, EveryFailureSaysWhyAndKeepsLastDateAndThePreviousArchives)
{
    writeSettings();
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    const std::string notADatabase = database->directory.path("NOTADB.FDB");
    writeAll(notADatabase, std::string(8192, 'x'));
    ::chown(notADatabase.c_str(), firebirdAccount().uid, firebirdAccount().gid);

    // The packer must still be there when the test looks for it.
    const auto packedLongEnough = [](const auto&) {
        return std::vector<std::pair<std::string, std::string>>{{database->big, password()}};
    };
    const FailureCase cases[] = {
        {"a DestDir longer than the value buffer",
         {{"DestDir", layout.store + "/" + std::string(2100, 'd')}},
         {},
         {},
         "The value of DestDir in [Sets] is longer than 2047 characters",
         "shorten it"},
        {"a wrong password",
         {},
         [](const auto&) {
             return std::vector<std::pair<std::string, std::string>>{{database->path, "SYSDBA;wrong"}};
         },
         {},
         "Backup of " + database->path + " error!",
         "Your user name and password are not defined"},
        {"a missing database",
         {},
         [](const auto&) {
             return std::vector<std::pair<std::string, std::string>>{
                 {database->directory.path("MISSING.FDB"), password()}};
         },
         {},
         "Backup of " + database->directory.path("MISSING.FDB") + " error!",
         "No such file or directory"},
        {"a server that refuses to back up what is no database",
         {},
         [notADatabase](const auto&) {
             return std::vector<std::pair<std::string, std::string>>{{notADatabase, password()}};
         },
         {},
         "Backup of " + notADatabase + " error!",
         "not a valid database"},
        {"two databases of one file name, whose archives would overwrite each other",
         {},
         [](const auto&) {
             return std::vector<std::pair<std::string, std::string>>{{database->path, password()},
                                                                     {"/srv/elsewhere/ONE.fdb", password()}};
         },
         {},
         "The databases " + database->path + " and /srv/elsewhere/ONE.fdb would be archived under the same name",
         "the second would overwrite the first in every slot: nothing was backed up"},
        {"a packer killed while it packs",
         {{"PackBest", "1"}},
         packedLongEnough,
         [](const auto& t) {
             if (const int packer = packerOfTheRun(t.layout))
                 ::kill(packer, SIGKILL);
         },
         "Pack of BIG.fbk error!",
         "The packer was ended by signal 9 (Killed)"},
        {"a packer over its time limit",
         {{"PackBest", "1"}, {"PackTimeout", "1"}},
         packedLongEnough,
         [](const auto& t) {
             // Held where it stands until its time is up.
             if (const int packer = packerOfTheRun(t.layout))
                 ::kill(packer, SIGSTOP);
         },
         "Pack of BIG.fbk error!",
         "The packer did not finish within its time limit of 1 s (PackTimeout)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.sets, c.sources ? c.sources(*this) : std::vector<std::pair<std::string, std::string>>{});
        const std::map<std::string, std::string> storeBefore = storeContent();
        const size_t logged = layout.log().size();

        InstalledLayout::Run failed;
        std::thread meanwhile([&] {
            if (c.meanwhile)
                c.meanwhile(*this);
        });
        failed = run();
        meanwhile.join();

        EXPECT_NE(failed.exitCode, 0) << failed.out;
        const std::vector<std::string> said = logFrom(logged);
        const auto message = std::find(said.begin(), said.end(), c.message);
        ASSERT_NE(message, said.end()) << readAll(layout.logFile());
        ASSERT_NE(message + 1, said.end());
        EXPECT_EQ(message[1].rfind("Reason: ", 0), 0u) << message[1];
        EXPECT_NE(message[1].find(c.reason), std::string::npos) << message[1];
        EXPECT_EQ(lastDate(), "01/01/20");
        EXPECT_EQ(storeContent(), storeBefore);

        // The next good run leaves nothing of this one: no run directory, no pending copy.
        writeSettings();
        ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
        EXPECT_TRUE(fs::is_empty(layout.tmp));
        for (const auto& [file, content] : storeContent())
            EXPECT_TRUE(file.ends_with(".rar")) << file;
        writeSettings();
    }
}

TEST_F(TruthfulRunTest, AHundredDatabasesWithLongPathsAreAllBackedUp)
{
    // Copies of one database under paths that together pass the 16384 characters of the key
    // list the settings file's first readers saw.
    const std::string directory = database->directory.path(std::string(150, 'd'));
    fs::create_directory(directory);
    ::chmod(directory.c_str(), 0777);
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 0; i < 100; ++i) {
        const std::string copy = directory + "/BASE" + std::to_string(i) + ".FDB";
        fs::copy_file(database->path, copy);
        ::chown(copy.c_str(), firebirdAccount().uid, firebirdAccount().gid);
        sources.emplace_back(copy, password());
    }
    writeSettings({}, sources);

    const InstalledLayout::Run all = run();
    ASSERT_EQ(all.exitCode, 0) << readAll(layout.logFile());
    const std::vector<std::string> log = layout.log();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.ends_with(" success!"); }),
        100);
    EXPECT_NE(lastDate(), "01/01/20");
    for (int i : {0, 57, 99})
        EXPECT_TRUE(fs::is_regular_file(layout.store + "/Days/" + today + "BASE" + std::to_string(i) + ".rar")) << i;
}

// A store whose disk is full: the archive cannot be copied in, and the previous one stays.
TEST_F(TruthfulRunTest, AFullDiskFailsTheRunWithItsReasonAndKeepsThePreviousArchive)
{
    const std::string full = layout.root.file("full");
    fs::create_directory(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,mode=2770") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const std::unique_ptr<std::string, void (*)(std::string*)> unmounted(new std::string(full), [](std::string* path) {
        ::umount(path->c_str());
        delete path;
    });
    ::chown(full.c_str(), 0, *vyn::administratorsGroupId());
    writeSettings({{"DestDir", full}});
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    const std::string slot = full + "/Days/" + today + "ONE.rar";
    const std::string before = readAll(slot);
    // What is left of the disk is less than one archive.
    const vyn::FileDescriptor filler(::open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::posix_fallocate(filler.get(), 0, static_cast<off_t>(fs::space(full).available - before.size() / 2)), 0);

    writeSettings({{"DestDir", full}});
    const size_t logged = layout.log().size();
    EXPECT_NE(run().exitCode, 0);
    const std::vector<std::string> said = logFrom(logged);
    const auto message = std::find(said.begin(), said.end(), "Cannot replace " + slot);
    ASSERT_NE(message, said.end()) << readAll(layout.logFile());
    ASSERT_NE(message + 1, said.end());
    EXPECT_EQ(message[1], "Reason: No space left on device");
    EXPECT_EQ(readAll(slot), before);
    EXPECT_FALSE(fs::exists(slot + ".part"));
    EXPECT_EQ(lastDate(), "01/01/20");
}

// What an interrupted run or an older packer left in the stores goes, with a line each; a link
// or a directory under such a name is not the run's to touch.
TEST_F(TruthfulRunTest, LeftoversOfInterruptedRunsAreRemovedAndNamed)
{
    writeSettings();
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    const std::string days = layout.store + "/Days/";
    for (const std::string& name : {".piar-Ab12Cd", "1GONE.rar.part"})
        writeAll(days + name, "left");
    ::symlink("/etc/hostname", (days + ".piar-Link00").c_str());
    fs::create_directory(days + "2GONE.rar.part");
    // The private directory a copy passes through on its way into its slot, with the copy in it;
    // the same of another account is not the run's to touch.
    fs::create_directory(days + ".3GONE.rar.Xy12Zw");
    writeAll(days + ".3GONE.rar.Xy12Zw/3GONE.rar", "left");
    ::chown((days + ".3GONE.rar.Xy12Zw").c_str(), servicesAccount().uid, servicesAccount().gid);
    fs::create_directory(days + ".4GONE.rar.Xy12Zw");
    ::chown((days + ".4GONE.rar.Xy12Zw").c_str(), memberAccount().uid, memberAccount().gid);
    writeAll(layout.store + "/Months/11GONE.rar.part", "left");

    writeSettings();
    const size_t logged = layout.log().size();
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    const std::vector<std::string> said = logFrom(logged);
    for (const std::string& removed : {days + ".piar-Ab12Cd", days + "1GONE.rar.part", days + ".3GONE.rar.Xy12Zw",
                                       layout.store + "/Months/11GONE.rar.part"}) {
        EXPECT_FALSE(fs::exists(removed)) << removed;
        EXPECT_NE(std::find(said.begin(), said.end(), "Removed " + removed + ", left by an interrupted run"),
                  said.end())
            << removed;
    }
    EXPECT_TRUE(fs::is_symlink(days + ".piar-Link00"));
    EXPECT_TRUE(fs::is_directory(days + "2GONE.rar.part"));
    EXPECT_TRUE(fs::is_directory(days + ".4GONE.rar.Xy12Zw"));
}

}  // namespace
