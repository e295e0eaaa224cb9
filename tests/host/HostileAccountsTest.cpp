// The host's runs against what the other accounts of the machine can do to them, in the layout
// the package makes: a member of the administrators' group, the database server's account and
// nobody plant links and other kinds of file at every name a run uses in the directories they
// may write, once and in racing loops. Whatever they do, the run ends within seconds, changes
// no file outside its directories, runs nothing of theirs, keeps the previous archives whole,
// leaves LastDate where it failed and says why.
#include "platform/FileDescriptor.h"
#include "platform/PrivateProfile.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/InstalledLayout.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/SettingsFiles.h"

#include <QDate>
#include <QScopeGuard>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Database {
    testfb::SharedDirectory directory;
    std::string path = directory.path("ONE.FDB");
    std::string digest;
};
Database* database = nullptr;

// What a file outside the run's directories is: its kind, content and time of change.
struct FileState {
    fs::file_type type;
    std::string content;
    std::int64_t changed;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> stateBelow(const std::string& directory)
{
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        const fs::file_type type = entry.symlink_status().type();
        files[entry.path().string()] = {type, type == fs::file_type::regular ? readAll(entry.path().string()) : "",
                                        info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    }
    return files;
}

struct Case {
    const char* name;
    std::function<TestAccount()> who;
    // Done as that account, once before the run, or in a loop during it.
    std::function<void(const class HostileAccountsTest&)> plant;
    bool racing = false;
    // Whether the run succeeds; nothing said: either way, as the race falls.
    std::optional<bool> succeeds;
    // What the run says: in its log or, where the log itself is planted, on standard error.
    std::string says;
    // Done as root after the run: the layout as it was.
    std::function<void(const HostileAccountsTest&)> cleanUp = [](const auto&) {};
    // Net_BackDir and FB_BackPath name the share: a server that writes elsewhere than the run's
    // directory.
    bool throughTheShare = false;
};

class HostileAccountsTest : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        database = new Database;
        testfb::makeDatabase(database->path, 2, 31);
        database->digest = testfb::contentDigest(database->path);
    }
    static void TearDownTestSuite()
    {
        delete database;
        database = nullptr;
    }

    void SetUp() override
    {
        // What no run may touch: files of root, of a member and a root-only backup file.
        fs::create_directory(outside);
        ::chmod(outside.c_str(), 0755);
        writeAll(victim, "precious");
        ::chmod(victim.c_str(), 0644);
        writeAll(rootOnlyBackup, "root's own backup file");
        ::chmod(rootOnlyBackup.c_str(), 0600);
        fs::create_directory(victimDirectory);
        ::chmod(victimDirectory.c_str(), 0777);
        writeAll(settingsCopy, "[Sets]\r\nDestDir=" + layout.store + "\r\nLastDate=01/01/20\r\n");
        ::chmod(settingsCopy.c_str(), 0644);
    }

    void writeSettings(bool throughTheShare) const
    {
        std::map<std::string, std::string> sets{
            {"DestDir", layout.store}, {"ServerName", testfb::Host}, {"PackTest", "1"}, {"LastDate", "01/01/20"}};
        if (throughTheShare) {
            sets["FB_BackPath"] = layout.share;
            sets["Net_BackDir"] = layout.share;
        }
        layout.writeSettings(sets, {{database->path, "SYSDBA;" + testfb::sysdbaPassword()}});
    }

    // The log as a new install has it: none; the next run creates it.
    void resetLog() const { fs::remove(layout.logFile()); }

    std::string lastDate() const
    {
        return vyn::PrivateProfile(layout.settingsFile()).readString("Sets", "LastDate", "");
    }

    static std::string today() { return std::to_string(QDate::currentDate().dayOfWeek()); }

    InstalledLayout layout{VYN_SERVICES_EXE};
    std::string outside = layout.root.file("outside");
    std::string victim = outside + "/victim";
    std::string rootOnlyBackup = outside + "/root.fbk";
    std::string victimDirectory = outside + "/directory";
    std::string settingsCopy = outside + "/Vyn.ini";
    std::string marker = outside + "/planted-code-ran";
    std::string daySlot = layout.store + "/Days/" + today() + "ONE.rar";
};

// Writes a file where the account may, and nothing where it may not: a racer goes on.
void tryWrite(const std::string& path, const std::string& content)
{
    const vyn::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (fd) [[maybe_unused]]
        const ssize_t written = ::write(fd.get(), content.data(), content.size());
}

void symlinkAt(const std::string& target, const std::string& path)
{
    ::unlink(path.c_str());
    ::symlink(target.c_str(), path.c_str());
}

void fifoAt(const std::string& path)
{
    ::unlink(path.c_str());
    ::mkfifo(path.c_str(), 0666);
}

// A link swapped in under the name in one step, as a racer does it.
void renameLinkOver(const std::string& target, const std::string& path)
{
    const std::string staged = path + ".staged";
    ::symlink(target.c_str(), staged.c_str());
    ::rename(staged.c_str(), path.c_str());
}

TEST_F(HostileAccountsTest, PlantedLinksAndFilesAtEveryNameNeverReachOutsideNorRunCodeNorLoseArchives)
{
    // A good run first: the archive every later run must leave whole or replace whole.
    writeSettings(false);
    const InstalledLayout::Run first = layout.backUpAs(servicesAccount());
    ASSERT_EQ(first.exitCode, 0) << first.err << readAll(layout.logFile());

    const auto& t = *this;
    const std::string fbk = "ONE.fbk";
    const Case cases[] = {
        {"the log is a link to another file", [] { return memberAccount(); },
         [](const auto& t) { symlinkAt(t.victim, t.layout.logFile()); }, false, false, "symbolic link",
         [](const auto& t) { t.resetLog(); }},
        {"the log is a dangling link", [] { return memberAccount(); },
         [](const auto& t) { symlinkAt(t.outside + "/missing", t.layout.logFile()); }, false, false, "symbolic link",
         [](const auto& t) { t.resetLog(); }},
        {"the log is a FIFO", [] { return memberAccount(); }, [](const auto& t) { fifoAt(t.layout.logFile()); }, false,
         false, "FIFO", [](const auto& t) { t.resetLog(); }},
        {"the log is a hard link to a member's file", [] { return memberAccount(); },
         [](const auto& t) {
             // Writable by the services' account, as a member wanting its appends would make it.
             const std::string own = t.layout.var + "/mine";
             writeAll(own, "");
             ::chmod(own.c_str(), 0666);
             ::unlink(t.layout.logFile().c_str());
             ::link(own.c_str(), t.layout.logFile().c_str());
         },
         false, false, "hard links",
         [](const auto& t) {
             fs::remove(t.layout.var + "/mine");
             t.resetLog();
         }},
        {"the settings file is a link to another file", [] { return memberAccount(); },
         [](const auto& t) {
             ::rename(t.layout.settingsFile().c_str(), (t.layout.etc + "/aside").c_str());
             symlinkAt(t.settingsCopy, t.layout.settingsFile());
         },
         false, false, "symbolic link",
         [](const auto& t) { fs::rename(t.layout.etc + "/aside", t.layout.settingsFile()); }},
        {"the settings file is a FIFO", [] { return memberAccount(); },
         [](const auto& t) {
             ::rename(t.layout.settingsFile().c_str(), (t.layout.etc + "/aside").c_str());
             fifoAt(t.layout.settingsFile());
         },
         false, false, "FIFO", [](const auto& t) { fs::rename(t.layout.etc + "/aside", t.layout.settingsFile()); }},
        {"the run lock is a link", [] { return memberAccount(); },
         [](const auto& t) { symlinkAt(t.victim, t.layout.etc + "/Vyn.lock"); }, false, false, "symbolic link",
         [](const auto& t) { fs::remove(t.layout.etc + "/Vyn.lock"); }},
        {"the run lock is a FIFO", [] { return memberAccount(); },
         [](const auto& t) { fifoAt(t.layout.etc + "/Vyn.lock"); }, false, false, "FIFO",
         [](const auto& t) { fs::remove(t.layout.etc + "/Vyn.lock"); }},
        {"the day store is a link to another directory", [] { return memberAccount(); },
         [](const auto& t) {
             ::rename((t.layout.store + "/Days").c_str(), (t.layout.store + "/Days.aside").c_str());
             symlinkAt(t.victimDirectory, t.layout.store + "/Days");
         },
         false, false, "symbolic link",
         [](const auto& t) {
             fs::remove(t.layout.store + "/Days");
             fs::rename(t.layout.store + "/Days.aside", t.layout.store + "/Days");
         }},
        {"the day slot's pending name is a link", [] { return memberAccount(); },
         [](const auto& t) { symlinkAt(t.victim, t.daySlot + ".part"); }, false, true, "success!"},
        {"the day slot is a link", [] { return memberAccount(); },
         [](const auto& t) { symlinkAt(t.victim, t.daySlot); }, false, true, "success!"},
        {"the backup file's name on the share is a link to root's backup file", [] { return firebirdAccount(); },
         [](const auto& t) { symlinkAt(t.rootOnlyBackup, t.layout.share + "/ONE.fbk"); }, false, true, "success!",
         [](const auto&) {}, true},
        {"links race for the backup file's name on the share", [] { return firebirdAccount(); },
         [](const auto& t) { renameLinkOver(t.rootOnlyBackup, t.layout.share + "/ONE.fbk"); }, true, std::nullopt, "",
         [](const auto& t) { fs::remove(t.layout.share + "/ONE.fbk"); }, true},
        {"the backup file's name on the share is a FIFO", [] { return firebirdAccount(); },
         [](const auto& t) { fifoAt(t.layout.share + "/ONE.fbk"); }, false, true, "success!", [](const auto&) {}, true},
        {"the server's account races to replace the packer and plant files in the run",
         [] { return firebirdAccount(); },
         [](const auto& t) {
             std::error_code ignored;
             for (const auto& entry : fs::directory_iterator(t.layout.tmp, ignored)) {
                 const std::string run = entry.path().string();
                 const std::string packer = run + "/~r.tmp";
                 ::unlink(packer.c_str());
                 ::rename((run + "/server/ONE.fbk").c_str(), packer.c_str());
                 tryWrite(run + "/server/planted", "#!/bin/sh\ntouch " + t.marker + "\n");
                 ::rename((run + "/server/planted").c_str(), packer.c_str());
                 ::symlink(t.victim.c_str(), (run + "/ONE.fbk").c_str());
             }
         },
         true, true, "success!"},
        {"nobody plants run directories and links in the temporary directory", [] { return nobodyAccount(); },
         [](const auto& t) {
             for (const char* name : {"vyn-run-AAAAAA", "vyn-run-BBBBBB"}) {
                 const std::string run = t.layout.tmp + "/" + name;
                 ::mkdir(run.c_str(), 0777);
                 ::symlink(t.victim.c_str(), (run + "/~r.tmp").c_str());
             }
         },
         false, true, "success!",
         [](const auto& t) {
             fs::remove_all(t.layout.tmp + "/vyn-run-AAAAAA");
             fs::remove_all(t.layout.tmp + "/vyn-run-BBBBBB");
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.throughTheShare);
        const std::string archiveBefore = readAll(daySlot);
        const std::map<std::string, FileState> outsideBefore = stateBelow(outside);
        const std::map<std::string, FileState> programsBefore = stateBelow(layout.bin);
        const TestAccount account = c.who();

        InstalledLayout::Run run;
        if (c.racing) {
            const Racer racer(account, [&t, &c] { c.plant(t); });
            run = layout.backUpAs(servicesAccount());
        } else {
            ASSERT_EQ(runAs(account,
                            [&] {
                                c.plant(t);
                                return 0;
                            }),
                      0);
            run = layout.backUpAs(servicesAccount());
        }
        const std::vector<std::string> log = layout.log();
        EXPECT_EQ(stateBelow(outside), outsideBefore);
        EXPECT_EQ(stateBelow(layout.bin), programsBefore);
        EXPECT_FALSE(fs::exists(marker));
        c.cleanUp(t);

        EXPECT_LT(run.took, std::chrono::seconds(30));
        if (c.succeeds)
            EXPECT_EQ(run.exitCode == 0, *c.succeeds) << run.err;
        std::string said = run.err;
        for (const std::string& line : log)
            said += "\n" + line;
        // What it says names the cause: in its log, or on standard error where the log itself is
        // what failed.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;

        ASSERT_EQ(fs::symlink_status(daySlot).type(), fs::file_type::regular);
        if (run.exitCode == 0) {
            EXPECT_NE(lastDate(), "01/01/20");
            // What was archived is the database, not what was planted.
            const testfb::CommandResult extracted = testfb::run("bsdtar", {"-xf", daySlot, "-C", layout.root.path()});
            ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
            const std::string restored = database->directory.path("restored.fdb");
            fs::remove(restored);
            EXPECT_EQ(testfb::restore(layout.root.file(fbk), restored).exitCode, 0);
            EXPECT_EQ(testfb::contentDigest(restored), database->digest);
            fs::remove(layout.root.file(fbk));
        } else {
            EXPECT_EQ(lastDate(), "01/01/20");
            EXPECT_EQ(readAll(daySlot), archiveBefore);
        }
        // Nothing of the run stays in the temporary directory.
        for (const auto& entry : fs::directory_iterator(layout.tmp))
            EXPECT_FALSE(entry.path().filename().string().starts_with("vyn-run-")) << entry.path();
    }
}

// A member renaming links over the day slot's pending name while runs replace the slot: what a
// run can promise in a directory whose writers race it. The slot is never a link and always
// holds a whole archive, the previous one or the run's; a run that lost the race fails, says that
// another file took the name, and leaves LastDate; one that won restores to the database.
TEST_F(HostileAccountsTest, LinksRacingForTheSlotsPendingNameLeaveTheSlotWholeAndALostRaceSaysWhy)
{
    writeSettings(false);
    ASSERT_EQ(layout.backUpAs(servicesAccount()).exitCode, 0) << readAll(layout.logFile());
    const char* roundsSet = std::getenv("VYN_SLOT_RACE_ROUNDS");
    const int rounds = roundsSet ? std::atoi(roundsSet) : 3;
    const std::string pending = daySlot + ".part";
    int lost = 0;
    const auto recordOutcomes = qScopeGuard([&] {
        RecordProperty("rounds", rounds);
        RecordProperty("lost", lost);
    });
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeSettings(false);
        const std::string archiveBefore = readAll(daySlot);
        const std::map<std::string, FileState> outsideBefore = stateBelow(outside);
        const size_t logged = layout.log().size();
        InstalledLayout::Run run;
        {
            // From round to round the member waits longer between two links, so that runs lose
            // the race and win it.
            const std::chrono::milliseconds pause(round % 8 * 4);
            const Racer racer(memberAccount(), [&, pause] {
                renameLinkOver(victim, pending);
                std::this_thread::sleep_for(pause);
            });
            run = layout.backUpAs(servicesAccount());
        }
        const std::vector<std::string> log = layout.log();
        fs::remove(pending);
        fs::remove(pending + ".staged");

        EXPECT_EQ(stateBelow(outside), outsideBefore);
        ASSERT_EQ(fs::symlink_status(daySlot).type(), fs::file_type::regular);
        const testfb::CommandResult listed = testfb::run("bsdtar", {"-tf", daySlot});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        if (run.exitCode != 0) {
            ++lost;
            EXPECT_EQ(readAll(daySlot), archiveBefore);
            EXPECT_EQ(lastDate(), "01/01/20");
            // The failure and its reason name the pending copy that the member's link took.
            std::string said;
            for (size_t line = logged; line < log.size(); ++line)
                said += log[line] + "\n";
            EXPECT_NE(said.find("Cannot replace " + daySlot + "\nReason: "), std::string::npos) << said;
            EXPECT_NE(said.find(pending), std::string::npos) << said;
            continue;
        }
        EXPECT_NE(lastDate(), "01/01/20");
        const testfb::CommandResult extracted = testfb::run("bsdtar", {"-xf", daySlot, "-C", layout.root.path()});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
        const std::string restored = database->directory.path("restored.fdb");
        fs::remove(restored);
        EXPECT_EQ(testfb::restore(layout.root.file("ONE.fbk"), restored).exitCode, 0);
        EXPECT_EQ(testfb::contentDigest(restored), database->digest);
        fs::remove(layout.root.file("ONE.fbk"));
    }
}

// Root's run ("VynServices /BACKUP" as root, or the window's manual backup started as root) on
// settings a member wrote, aimed at a directory only root may write: the run is the services'
// account's, so nothing there is made, changed or removed, whatever the settings say; and the
// same run on settings that are legal works, as that account.
TEST_F(HostileAccountsTest, RootsRunOnAMembersSettingsDoesNothingOnlyRootMay)
{
    const std::string rootOnly = layout.root.file("root-only");
    fs::create_directory(rootOnly);
    ::chmod(rootOnly.c_str(), 0755);
    fs::create_directory(rootOnly + "/units");
    ::chmod((rootOnly + "/units").c_str(), 0755);
    for (const char* name : {"ONE.fbk", "ONE.restore-test.fdb", "ld.so.preload"})
        writeAll(rootOnly + "/" + name, std::string("root's own ") + name);
    const TestAccount root = accountNamed("root");
    const TestAccount member = memberAccount();
    // A key that would steer a file a loader or a shell reads, had root written the metrics.
    const std::string steeringKey = ":/home/member/evil.so:$(touch " + marker + ")";

    const struct {
        const char* name;
        std::map<std::string, std::string> sets;
    } cases[] = {
        {"the store, the mirror and the metrics in root's directory",
         {{"DestDir", rootOnly + "/units/store"},
          {"MirrorDestDir", rootOnly + "/units/mirror"},
          {"MetricsFile", rootOnly + "/ld.so.preload"}}},
        {"the share in root's directory",
         {{"DestDir", layout.store},
          {"Net_BackDir", rootOnly},
          {"FB_BackPath", rootOnly},
          {"TestRestore", "1"},
          {"MetricsFile", rootOnly + "/new.prom"}}},
        {"the mirror in root's directory", {{"DestDir", layout.store}, {"MirrorDestDir", rootOnly + "/units/mirror"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> sets = c.sets;
        sets["ServerName"] = testfb::Host;
        sets["LastDate"] = "01/01/20";
        ASSERT_EQ(runAs(member,
                        [&] {
                            writeAll(layout.settingsFile(),
                                     settingsSection("Sets", sets) +
                                         settingsSection("SourceFiles",
                                                         std::vector<std::pair<std::string, std::string>>{
                                                             {steeringKey, "SYSDBA;x"},
                                                             {database->path, "SYSDBA;" + testfb::sysdbaPassword()}}));
                            return 0;
                        }),
                  0);
        const std::map<std::string, FileState> before = stateBelow(rootOnly);
        resetLog();

        const InstalledLayout::Run run = layout.backUpAs(root);

        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(stateBelow(rootOnly), before);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(lastDate(), "01/01/20");
        const std::string log = readAll(layout.logFile());
        EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
        // The run that created the log was the services' account's.
        struct stat logFile {};
        ASSERT_EQ(::stat(layout.logFile().c_str(), &logFile), 0);
        EXPECT_EQ(logFile.st_uid, servicesAccount().uid);
    }

    // Legal settings: root's run works, as the services' account, and keeps the monitoring state.
    writeSettings(false);
    const InstalledLayout::Run run = layout.backUpAs(root);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err << readAll(layout.logFile());
    struct stat archive {};
    struct stat state {};
    ASSERT_EQ(::stat(daySlot.c_str(), &archive), 0);
    ASSERT_EQ(::stat(layout.stateFile().c_str(), &state), 0);
    EXPECT_EQ(archive.st_uid, servicesAccount().uid);
    EXPECT_EQ(state.st_uid, servicesAccount().uid);
    EXPECT_EQ(layout.statusAs(root).exitCode, 0);
}

// What monitoring reads is the services' account's alone: a member can neither write the state
// in its directory, nor make /STATUS trust a state file of its own where it may write one (the
// log's directory, where a copy without the state's directory keeps it).
TEST_F(HostileAccountsTest, StatusRefusesAStateFileThatAMemberPlanted)
{
    writeSettings(false);
    ASSERT_EQ(layout.backUpAs(servicesAccount()).exitCode, 0);
    const std::string planted = R"({"version": 1, "databases": {")" + database->path +
                                R"(": {"lastAttempt": "2099-01-01T00:00:00Z", "result": "ok",
                                "lastSuccess": "2099-01-01T00:00:00Z", "archiveBytes": 123456789}}})";
    const std::string stateBefore = readAll(layout.stateFile());
    EXPECT_NE(runAs(memberAccount(),
                    [&] {
                        const vyn::FileDescriptor fd(
                            ::open((layout.state + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                        return fd ? 0 : 1;
                    }),
              0);
    EXPECT_EQ(readAll(layout.stateFile()), stateBefore);

    // Without the state's directory the state is beside the log, which members write.
    writeAll(layout.bin + "/VynPaths.ini", "[Paths]\r\nSettings=" + layout.etc + "\r\nLog=" + layout.var + "\r\n");
    ASSERT_EQ(runAs(memberAccount(),
                    [&] {
                        writeAll(layout.var + "/VynState.json", planted);
                        return 0;
                    }),
              0);
    for (const TestAccount& account : {accountNamed("root"), memberAccount()}) {
        SCOPED_TRACE(account.name);
        const InstalledLayout::Run status = layout.statusAs(account);
        EXPECT_EQ(status.exitCode, 3) << status.out;
        EXPECT_NE(status.out.find("VYN UNKNOWN - Cannot read the state file"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("which has no business writing it"), std::string::npos) << status.out;
    }
}

}  // namespace
