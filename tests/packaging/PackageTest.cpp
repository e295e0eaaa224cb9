// The Debian package as an administrator meets it: built from this build, its contents and
// dependencies, lintian, installed on this machine, its programs run from where they were
// installed, a backup restored by the operator's guide word for word, then removed and purged.
#include "platform/Administrators.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/Processes.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"

#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const char* const Package = "vyn";

// A member who watches the administrators' directories and, the moment a new name appears in
// one, puts a link to the victim in its place: what a maintainer script that creates a file
// there and then changes it by its name would follow. Runs until the test lets it end.
void swapInLinksAsTheyAppear(int channel, const std::vector<std::string>& directories, const std::string& victim)
{
    const vyn::FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::map<int, std::string> watched;
    for (const std::string& directory : directories)
        watched[::inotify_add_watch(watch.get(), directory.c_str(), IN_CREATE | IN_MOVED_TO)] = directory;
    pollfd ready[2] = {{channel, POLLIN, 0}, {watch.get(), POLLIN, 0}};
    alignas(inotify_event) char events[4096];
    while (::poll(ready, 2, -1) > 0 && !(ready[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t got = ::read(watch.get(), events, sizeof events);
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? event->name : "";
            if (name.empty() || name.starts_with(".member-"))
                continue;
            const std::string staged = watched[event->wd] + "/.member-staged";
            ::unlink(staged.c_str());
            if (::symlink(victim.c_str(), staged.c_str()) == 0)
                ::rename(staged.c_str(), (watched[event->wd] + "/" + name).c_str());
        }
    }
}

// What the victim is: its mode, owner, group and content.
std::string victimState(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " + std::to_string(info.st_gid) + " " +
           readAll(path);
}

bool installed() { return testfb::run("dpkg-query", {"-W", "-f=${Status}", Package}).output == "install ok installed"; }

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The commands of the guide's restore procedure, as the guide has them.
std::string restoreProcedure()
{
    const std::string guide = readAll(VYN_SOURCE_DIR "/docs/OPERATING.md");
    const size_t marker = guide.find("<!-- restore -->\n```sh\n");
    if (marker == std::string::npos)
        return {};
    const size_t start = guide.find('\n', guide.find("```sh", marker)) + 1;
    return guide.substr(start, guide.find("```", start) - start);
}

class PackageTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (installed())
            GTEST_SKIP() << "a package " << Package << " is installed here already; the test leaves it alone";
        testfb::ensureServerRuns();
    }
    void TearDown() override
    {
        if (!installedByTest)
            return;
        testfb::run("dpkg", {"--purge", Package});
        // What an administrator made: the settings and the log stay on a purge by design.
        fs::remove_all("/etc/opt/vyn");
        fs::remove_all("/var/opt/vyn");
    }

    std::string build()
    {
        const testfb::CommandResult made =
            testfb::run("cpack", {"--config", VYN_BUILD_DIR "/CPackConfig.cmake", "-B", output.path()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        for (const auto& entry : fs::directory_iterator(output.path()))
            if (entry.path().extension() == ".deb")
                return entry.path().string();
        return {};
    }

    // The package installed again over itself, as an upgrade: services that an earlier version
    // registered to run as root (LocalSystem) are registered again to run as the services'
    // account and run again; and while it installs, a member who swaps links in for every new
    // name in the administrators' directories makes root change nothing through them (as many
    // rounds as VYN_PACKAGE_RACE_ROUNDS says, 3 by default).
    void upgradeOverTheInstalledPackage(const std::string& deb)
    {
        // The service manager where the maintainer scripts look for it.
        ScratchDir scm;
        QProcess daemon;
        daemon.start("/usr/bin/vynscm", {"serve", "--socket", "/run/vynscm.sock", "--db",
                                         QString::fromStdString(scm.file("services.db"))});
        ASSERT_TRUE(daemon.waitForStarted());
        const auto stopDaemon = qScopeGuard([&] {
            daemon.terminate();
            daemon.waitForFinished();
        });
        for (int attempt = 0; attempt < 100 && testfb::run("/usr/bin/vynscm", {"list"}).exitCode != 0; ++attempt)
            QThread::msleep(50);
        {
            const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerCreateService);
            for (const char* name : {"VynGuard", "VynServ"})
                ASSERT_TRUE(vyn::ScHandle(vyn::createService(manager, name, name, vyn::ServiceAllAccess,
                                                             vyn::ServiceWin32ShareProcess, vyn::ServiceAutoStart,
                                                             vyn::ServiceErrorNormal, "/opt/vyn/bin/VynServices", "")))
                    << name;
        }
        ASSERT_EQ(testfb::run("/usr/bin/vynscm", {"start", "VynGuard"}).exitCode, 0);

        const std::string victim = "/var/lib/vyn-package-test-victim";
        writeAll(victim, "root's own secret");
        ::chmod(victim.c_str(), 0600);
        const auto removeVictim = qScopeGuard([&] { fs::remove(victim); });
        const std::string before = victimState(victim);
        const char* rounds = std::getenv("VYN_PACKAGE_RACE_ROUNDS");
        for (int round = 0; round < (rounds ? std::atoi(rounds) : 3); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            AccountChild member(memberAccount(), [&](int channel) {
                swapInLinksAsTheyAppear(channel, {"/etc/opt/vyn", "/var/opt/vyn"}, victim);
            });
            const testfb::CommandResult upgrade = testfb::run("dpkg", {"--install", deb});
            member.finish();
            ASSERT_EQ(upgrade.exitCode, 0) << upgrade.output;
            EXPECT_EQ(victimState(victim), before);
            // The first upgrade registers the services again and starts them; the later ones find
            // them registered as the services' account (their maintainer scripts stop them, and
            // only a restarted service manager starts them again).
            if (round == 0) {
                EXPECT_NE(upgrade.output.find("registered again, to run as the account vyn"), std::string::npos)
                    << upgrade.output;
                for (const char* name : {"VynGuard", "VynServ"}) {
                    const testfb::CommandResult query = testfb::run("/usr/bin/vynscm", {"query", name});
                    EXPECT_NE(query.output.find("SERVICE_START_NAME: vyn\n"), std::string::npos) << query.output;
                    EXPECT_NE(query.output.find("RUNNING"), std::string::npos) << query.output;
                }
            }
        }
        testfb::run("/usr/bin/vynscm", {"stop", "VynGuard"});
        testfb::run("/usr/bin/vynscm", {"stop", "VynServ"});
    }

    ScratchDir output;
    bool installedByTest = false;
};

TEST_F(PackageTest, BuildsInstallsBacksUpRestoresAndRemoves)
{
    const std::string deb = build();
    ASSERT_FALSE(deb.empty());

    const std::string contents = testfb::run("dpkg-deb", {"-c", deb}).output;
    for (const char* path :
         {"./opt/vyn/bin/VynServices", "./opt/vyn/bin/VynSet", "./opt/vyn/bin/vynscm", "./opt/vyn/bin/piar",
          "./opt/vyn/bin/VynPaths.ini", "./usr/bin/vynscm -> /opt/vyn/bin/vynscm",
          "./lib/systemd/system/vynscm.service", "./usr/share/man/man8/VynServices.8.gz",
          "./usr/share/man/man8/vynscm.8.gz", "./usr/share/man/man5/Vyn.ini.5.gz", "./usr/share/man/man1/piar.1.gz", "./usr/share/man/man1/VynSet.1.gz",
          "./usr/share/applications/vynset.desktop", "./usr/share/doc/vyn/copyright",
          "./usr/share/doc/vyn/OPERATING.md.gz"})
        EXPECT_NE(contents.find(path), std::string::npos) << path;
    const std::string depends = testfb::run("dpkg-deb", {"-f", deb, "Depends"}).output;
    for (const char* library : {"libqt6widgets6", "libqt6network6", "libsodium23", "libarchive13", "libfbclient2"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    // Every error and warning lintian reports is one the README explains.
    std::vector<std::string> reported;
    for (const std::string& line : lines(testfb::run("lintian", {"--tag-display-limit", "0", deb}).output)) {
        std::smatch tag;
        if (std::regex_search(line, tag, std::regex("^[EW]: vyn: ([a-z0-9-]+)")))
            reported.push_back(tag[1]);
    }
    for (const std::string& tag : reported)
        EXPECT_EQ(tag, "dir-or-file-in-opt");

    const testfb::CommandResult install = testfb::run("dpkg", {"--install", deb});
    installedByTest = install.exitCode == 0;
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_TRUE(installed());
    // The package makes the administrators' directories and puts nothing into them; the state's
    // directory is the services' account's.
    EXPECT_FALSE(fs::exists("/var/opt/vyn/Log.txt"));
    struct stat stateDirectory {};
    ASSERT_EQ(::stat("/var/lib/vyn/state", &stateDirectory), 0);
    EXPECT_EQ(stateDirectory.st_mode & 07777, 0750u);
    EXPECT_EQ(stateDirectory.st_gid, *vyn::administratorsGroupId());
    // The unit as systemd reads it, with the installed paths (its manual pages included).
    const testfb::CommandResult unit = testfb::run("systemd-analyze", {"verify", "/lib/systemd/system/vynscm.service"});
    EXPECT_EQ(unit.exitCode, 0) << unit.output;

    // The unit's exposure as systemd scores it (the README gives the figure).
    const std::string security =
        testfb::run("systemd-analyze", {"security", "--offline=true", "/lib/systemd/system/vynscm.service"}).output;
    std::smatch exposure;
    ASSERT_TRUE(
        std::regex_search(security, exposure, std::regex("Overall exposure level for vynscm.service: ([0-9.]+)")))
        << security;
    EXPECT_LE(std::stod(exposure[1]), 2.7) << security;

    // The services' account: no login, no home, in the administrators' group.
    const passwd* account = ::getpwnam(vyn::ServicesAccount);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(std::string(account->pw_shell), "/usr/sbin/nologin");
    EXPECT_EQ(std::string(account->pw_dir), "/nonexistent");
    EXPECT_EQ(account->pw_gid, vyn::administratorsGroupId());

    // The commands from the PATH, and a service manager of its own from the installed binary.
    const testfb::CommandResult help = testfb::run("/usr/bin/piar", {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("usage: piar", 0), 0u) << help.output;
    ScratchDir scm;
    const std::string socket = scm.file("scm.sock");
    QProcess daemon;
    daemon.start("/usr/bin/vynscm", {"serve", "--socket", QString::fromStdString(socket), "--db",
                                     QString::fromStdString(scm.file("services.db"))});
    ASSERT_TRUE(daemon.waitForStarted());
    testfb::CommandResult list{};
    for (int attempt = 0;
         attempt < 100 && (list = testfb::run("/usr/bin/vynscm", {"--socket", socket, "list"})).exitCode != 0;
         ++attempt)
        QThread::msleep(50);
    EXPECT_EQ(list.exitCode, 0) << list.output;
    ::setenv("VYNSCM_SOCKET", socket.c_str(), 1);
    // Anybody may reach the socket; the rights are the daemon's to check.
    ::chmod(scm.path().c_str(), 0755);

    // The installed host registers both services to run as the services' account, and runs
    // as it.
    const testfb::CommandResult registered = testfb::run("/usr/bin/VynServices", {"/INSTALL", "/SILENT"});
    EXPECT_EQ(registered.exitCode, 0) << registered.output;
    {
        const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
        const vyn::ScHandle service = vyn::openService(manager, "VynServ", vyn::ServiceQueryConfig);
        vyn::ServiceConfig config;
        ASSERT_TRUE(vyn::queryServiceConfig(service, config));
        EXPECT_EQ(config.serviceStartName, vyn::ServicesAccount);
    }
    EXPECT_EQ(testfb::run("/usr/bin/vynscm", {"--socket", socket, "start", "VynServ"}).exitCode, 0);
    std::string status;
    for (int attempt = 0; attempt < 100 && status.empty(); ++attempt) {
        QThread::msleep(50);
        for (const int pid : processesOf("/opt/vyn/bin/VynServices"))
            status = readAll("/proc/" + std::to_string(pid) + "/status");
    }
    EXPECT_NE(status.find("Uid:\t" + std::to_string(account->pw_uid) + "\t" + std::to_string(account->pw_uid)),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("CapEff:\t0000000000000000"), std::string::npos) << status;
    EXPECT_EQ(testfb::run("/usr/bin/vynscm", {"--socket", socket, "stop", "VynServ"}).exitCode, 0);

    // A member may not register a service that runs as root.
    EXPECT_EQ(runAs(memberAccount(),
                    [] {
                        const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerCreateService);
                        const vyn::ScHandle service = vyn::createService(
                            manager, "RootByAMember", "", vyn::ServiceAllAccess, vyn::ServiceWin32OwnProcess,
                            vyn::ServiceDemandStart, vyn::ServiceErrorNormal, "/opt/vyn/bin/VynServices", "");
                        return !service && vyn::getLastError() == vyn::ErrorAccessDenied ? 0 : 1;
                    }),
              0);
    ::unsetenv("VYNSCM_SOCKET");
    daemon.terminate();
    daemon.waitForFinished();

    // A backup with the installed layout: settings in /etc/opt/vyn, the log in /var/opt/vyn.
    testfb::SharedDirectory data;
    const std::string database = data.path("SALES.FDB");
    testfb::makeDatabase(database, 2, 41);
    const std::string store = data.path("store");
    writeAll("/etc/opt/vyn/Vyn.ini", "[Sets]\r\nDestDir=" + store + "\r\nServerName=127.0.0.1\r\n[SourceFiles]\r\n" +
                                         database + "=SYSDBA;" + testfb::sysdbaPassword() + "\r\n");
    // As the window saves it: the administrators (the services' account among them) write it.
    ::chmod("/etc/opt/vyn/Vyn.ini", 0660);
    const testfb::CommandResult backup = testfb::run("/usr/bin/VynServices", {"/BACKUP"});
    EXPECT_EQ(backup.exitCode, 0) << backup.output;
    EXPECT_EQ(activityLogMessages("/var/opt/vyn/Log.txt").back(), "Back and Pack SALES success!");
    std::string archive;
    for (const auto& entry : fs::directory_iterator(store + "/Days"))
        archive = entry.path().string();
    ASSERT_FALSE(archive.empty());

    // The guide's restore procedure, word for word, with the values the guide asks for.
    const std::string procedure = restoreProcedure();
    ASSERT_FALSE(procedure.empty());
    const std::string restored = data.path("SALES-restored.fdb");
    const testfb::CommandResult restore =
        testfb::run("env", {"ARCHIVE=" + archive, "BACKUP_FILE=SALES.fbk", "NEW_DATABASE=" + restored,
                            "SYSDBA_PASSWORD=" + testfb::sysdbaPassword(), "bash", "-euc", procedure});
    EXPECT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(testfb::contentDigest(restored), testfb::contentDigest(database));

    upgradeOverTheInstalledPackage(deb);

    // Removal keeps the settings, the log and the archives; the programs go.
    const testfb::CommandResult remove = testfb::run("dpkg", {"--remove", Package});
    EXPECT_EQ(remove.exitCode, 0) << remove.output;
    EXPECT_FALSE(fs::exists("/opt/vyn/bin/VynServices"));
    EXPECT_TRUE(fs::exists("/etc/opt/vyn/Vyn.ini"));
    EXPECT_TRUE(fs::exists("/var/opt/vyn/Log.txt"));
    EXPECT_TRUE(fs::exists(archive));
    const testfb::CommandResult purge = testfb::run("dpkg", {"--purge", Package});
    EXPECT_EQ(purge.exitCode, 0) << purge.output;
    EXPECT_FALSE(fs::exists("/var/lib/vynscm"));
    EXPECT_TRUE(fs::exists("/etc/opt/vyn/Vyn.ini"));
    EXPECT_TRUE(fs::exists(archive));
}

}  // namespace
