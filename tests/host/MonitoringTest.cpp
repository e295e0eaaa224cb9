// Backups one can trust without looking, through the real host as the services' account in the
// package's layout against the real server: the restore test of every backup file, the mail a
// failed run sends at once to a real SMTP server, the status a monitoring system asks for, and
// the metrics a real node exporter serves.
#include "platform/PrivateProfile.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/InstalledLayout.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/Processes.h"
#include "tests/support/RealSmtpServer.h"
#include "tests/support/RunAsUser.h"

#include <QDate>
#include <QHostInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSysInfo>
#include <QTcpSocket>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct Databases {
    testfb::SharedDirectory directory;
    std::string one = directory.path("ONE.FDB");
    // Large enough that its restore lasts seconds.
    std::string big = directory.path("BIG.FDB");
    // A database the server backs up, and reports restored, but leaves shut down: a unique index
    // on an expression of a sequence's value holds different keys when written and the same
    // key when the restore builds it.
    std::string unrestorable = directory.path("UNRESTORABLE.FDB");
    std::string oneDigest;
};
Databases* databases = nullptr;

class MonitoringTest : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        testfb::ensureServerRuns();
        databases = new Databases;
        testfb::makeDatabase(databases->one, 2, 51);
        testfb::makeDatabase(databases->big, 24, 52);
        testfb::makeDatabase(databases->unrestorable, 1, 53);
        testfb::query(databases->unrestorable, "create sequence vyn_g;\n"
                                               "create table vyn_t (a integer);\n"
                                               "create unique index vyn_t_g on vyn_t computed by (a * 0 + "
                                               "gen_id(vyn_g, 0));\n"
                                               "commit;\n"
                                               "alter sequence vyn_g restart with 1;\n"
                                               "insert into vyn_t values (1);\n"
                                               "commit;\n"
                                               "alter sequence vyn_g restart with 2;\n"
                                               "insert into vyn_t values (2);\n"
                                               "commit;\n");
        databases->oneDigest = testfb::contentDigest(databases->one);
    }
    static void TearDownTestSuite()
    {
        delete databases;
        databases = nullptr;
    }

    static std::string password() { return "SYSDBA;" + testfb::sysdbaPassword(); }

    void writeSettings(std::map<std::string, std::string> sets, const std::vector<std::string>& sources,
                       const std::map<std::string, std::string>& mail = {}) const
    {
        sets.emplace("DestDir", layout.store);
        sets.emplace("ServerName", testfb::Host);
        sets.emplace("LastDate", "01/01/20");
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& database : sources)
            entries.emplace_back(database, password());
        layout.writeSettings(sets, entries);
        if (!mail.empty())
            writeAll(layout.settingsFile(), readAll(layout.settingsFile()) + settingsSection("Mail", mail));
    }

    InstalledLayout::Run run() const { return layout.backUpAs(servicesAccount()); }
    // The restore test on, with a local server or one that writes into the share.
    std::map<std::string, std::string> restoreTestSets(bool throughTheShare) const
    {
        std::map<std::string, std::string> sets{{"TestRestore", "1"}};
        if (throughTheShare) {
            sets["FB_BackPath"] = layout.share;
            sets["Net_BackDir"] = layout.share;
        }
        return sets;
    }
    std::vector<std::string> logFrom(size_t first) const
    {
        const std::vector<std::string> all = layout.log();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Every scratch database of a restore test, wherever this machine can see one.
    std::vector<std::string> scratchDatabases() const
    {
        std::vector<std::string> found;
        for (const std::string& place : {layout.tmp, layout.share})
            for (const auto& entry : fs::recursive_directory_iterator(place))
                if (entry.path().string().ends_with(".restore-test.fdb"))
                    found.push_back(entry.path().string());
        return found;
    }

    InstalledLayout layout{VYN_SERVICES_EXE};
};

TEST_F(MonitoringTest, TheServerRestoresAndValidatesEveryBackupFileAndAnUnusableRestoreFailsTheRun)
{
    for (const bool throughTheShare : {false, true}) {
        SCOPED_TRACE(throughTheShare ? "through the share" : "local server");
        const std::map<std::string, std::string> sets = restoreTestSets(throughTheShare);
        writeSettings(sets, {databases->one});
        size_t logged = layout.log().size();
        ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
        EXPECT_TRUE(has(logFrom(logged), "Restore test of ONE.FDB ok"));
        EXPECT_NE(vyn::PrivateProfile(layout.settingsFile()).readString("Sets", "LastDate", ""), "01/01/20");

        // The server says the restore is done; its output and the database say otherwise.
        writeSettings(sets, {databases->unrestorable, databases->one});
        logged = layout.log().size();
        EXPECT_EQ(run().exitCode, 1);
        const std::vector<std::string> said = logFrom(logged);
        const auto failed = std::find(said.begin(), said.end(), "Restore test of UNRESTORABLE.FDB error!");
        ASSERT_NE(failed, said.end()) << readAll(layout.logFile());
        EXPECT_NE(failed[1].find("not online"), std::string::npos) << failed[1];
        // The archive is kept, and the other database is still backed up and tested.
        EXPECT_TRUE(fs::is_regular_file(layout.store + "/Days/" + std::to_string(QDate::currentDate().dayOfWeek()) +
                                        "UNRESTORABLE.rar"));
        EXPECT_TRUE(has(said, "Restore test of ONE.FDB ok"));
        EXPECT_EQ(vyn::PrivateProfile(layout.settingsFile()).readString("Sets", "LastDate", ""), "01/01/20");
        EXPECT_TRUE(scratchDatabases().empty());
        EXPECT_TRUE(fs::is_empty(layout.tmp));
        EXPECT_TRUE(fs::is_empty(layout.share));
    }
}

// A run killed in the middle of a restore test leaves its scratch database behind only until
// the next run, locally (in the run's directory) and on the share.
TEST_F(MonitoringTest, AScratchDatabaseOfAKilledRunGoesWithTheNextRun)
{
    for (const bool throughTheShare : {false, true}) {
        SCOPED_TRACE(throughTheShare ? "through the share" : "local server");
        const std::map<std::string, std::string> sets = restoreTestSets(throughTheShare);
        writeSettings(sets, {databases->big});
        std::thread killer([&] {
            waitUntil([&] { return !scratchDatabases().empty(); }, 120000);
            for (const int host : processesOf(layout.host))
                ::kill(host, SIGKILL);
        });
        const InstalledLayout::Run killed = run();
        killer.join();
        EXPECT_EQ(killed.exitCode, -1);
        // The server may still be restoring into it.
        ASSERT_FALSE(scratchDatabases().empty());

        writeSettings(sets, {databases->one});
        ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
        EXPECT_TRUE(scratchDatabases().empty()) << scratchDatabases().front();
    }
}

TEST_F(MonitoringTest, AFailedRunMailsOnceAtOnceAndOnFailureZeroMailsNothing)
{
    RealSmtpServer server;
    const std::map<std::string, std::string> mail{{"Host", server.host()}, {"Mail", "admin@example.org"}};
    const std::string wrong = databases->directory.path("MISSING.FDB");

    // Success: no mail.
    writeSettings({}, {databases->one}, mail);
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    EXPECT_EQ(server.messageCount(), 0);

    // A failure: one mail, its subject naming the machine and the database, its body the
    // failure and its reason.
    writeSettings({}, {databases->one, wrong}, mail);
    EXPECT_EQ(run().exitCode, 1);
    ASSERT_EQ(server.messageCount(), 1) << readAll(layout.logFile());
    const QJsonObject message = server.message(1);
    std::map<std::string, std::string> headers;
    for (const QJsonValue& header : message["headers"].toArray())
        headers[header[0].toString().toStdString()] = header[1].toString().toStdString();
    EXPECT_EQ(headers["Subject"], "Backup of MISSING.FDB on " + QSysInfo::machineHostName().toStdString() + " failed");
    EXPECT_EQ(headers["To"], "admin@example.org");
    EXPECT_EQ(message["rcpt_tos"].toArray().size(), 1);
    const std::string body = message["body"].toString().toStdString();
    EXPECT_NE(body.find("Backup of " + wrong + " error!"), std::string::npos) << body;
    EXPECT_NE(body.find("Reason: "), std::string::npos) << body;
    EXPECT_TRUE(message["defects"].toArray().isEmpty());
    EXPECT_TRUE(has(layout.log(), "Failure mail sent to admin@example.org"));

    // Turned off: none.
    std::map<std::string, std::string> off = mail;
    off["OnFailure"] = "0";
    writeSettings({}, {wrong}, off);
    EXPECT_EQ(run().exitCode, 1);
    EXPECT_EQ(server.messageCount(), 1);
}

// A mail server that takes the connection and never answers holds the run no longer than the
// mail code's bound on a reply, and the run's result is its own.
TEST_F(MonitoringTest, AMailServerThatDoesNotAnswerDelaysTheRunOnlyByTheMailsBound)
{
    quint16 port = 0;
    const vyn::FileDescriptor silent(bindLoopbackSocket(port));
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    writeSettings({}, {databases->directory.path("MISSING.FDB")},
                  {{"Host", "127.0.0.1:" + std::to_string(port)}, {"Mail", "admin@example.org"}});
    const size_t logged = layout.log().size();
    const InstalledLayout::Run failed = run();
    EXPECT_EQ(failed.exitCode, 1);
    // The bound on each reply of the mail server is a minute.
    EXPECT_LT(failed.took, std::chrono::seconds(75));
    const std::vector<std::string> said = logFrom(logged);
    const auto notSent = std::find(said.begin(), said.end(), "The failure mail could not be sent");
    ASSERT_NE(notSent, said.end()) << readAll(layout.logFile());
    EXPECT_EQ(notSent[1].rfind("Reason: ", 0), 0u);
}

struct StatusCase {
    const char* name;
    // Vyn.ini and VynState.json; "-" for no file.
    std::string settings;
    std::string state;
    int exitCode;
    std::string firstLine;  // its beginning
};

std::string stateOf(const std::string& database, const QDateTime& attempt, bool succeeded,
                    const std::optional<QDateTime>& success)
{
    std::string entry = "\"" + database + "\": {\"lastAttempt\": \"" + attempt.toString(Qt::ISODate).toStdString() +
                        "\", \"result\": \"" + (succeeded ? "ok" : "failed") + "\", \"archiveBytes\": 1234";
    if (success)
        entry += ", \"lastSuccess\": \"" + success->toString(Qt::ISODate).toStdString() + "\"";
    return entry + "}";
}

TEST_F(MonitoringTest, StatusExitsByTheMonitoringConventionForEveryState)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime hourAgo = now.addSecs(-3600);
    const QDateTime weekAgo = now.addDays(-7);
    // The last start was an hour ago: a run at 23:00 that finished then is current.
    const std::string settings = "[Sets]\r\nStartHour=" + std::to_string(hourAgo.time().hour()) +
                                 "\r\n[SourceFiles]\r\n/db/a.fdb=SYSDBA;x\r\n/db/b.fdb=SYSDBA;x\r\n";
    auto state = [](const std::string& a, const std::string& b) {
        return "{\"version\": 1, \"databases\": {" + a + ", " + b + "}}";
    };
    const StatusCase cases[] = {
        {"both backed up at the last start", settings,
         state(stateOf("/db/a.fdb", hourAgo, true, hourAgo), stateOf("/db/b.fdb", hourAgo, true, hourAgo)), 0,
         "VYN OK - 2 of 2 databases backed up within a day of their schedule |"},
        {"one last backed up a week ago", settings,
         state(stateOf("/db/a.fdb", hourAgo, true, hourAgo), stateOf("/db/b.fdb", weekAgo, true, weekAgo)), 1,
         "VYN WARNING - 1 of 2"},
        {"one whose last run failed", settings,
         state(stateOf("/db/a.fdb", hourAgo, true, hourAgo), stateOf("/db/b.fdb", hourAgo, false, weekAgo)), 2,
         "VYN CRITICAL - 1 of 2"},
        {"one never backed up", settings,
         "{\"version\": 1, \"databases\": {" + stateOf("/db/a.fdb", hourAgo, true, hourAgo) + "}}", 2,
         "VYN CRITICAL - 1 of 2"},
        {"no settings file", "-", "-", 3, "VYN UNKNOWN - no settings file"},
        {"no database in the settings", "[Sets]\r\nStartHour=23\r\n", "-", 3, "VYN UNKNOWN - no database"},
        {"a state file that is no state", settings, "not json", 3, "VYN UNKNOWN - Cannot read the state file"},
    };
    const std::string stateFile = layout.stateFile();
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(layout.settingsFile());
        fs::remove(stateFile);
        // The state as the services' account writes it.
        for (const auto& [path, content, owner] :
             {std::tuple{layout.settingsFile(), c.settings, uid_t{0}}, {stateFile, c.state, servicesAccount().uid}})
            if (content != "-") {
                writeAll(path, content);
                ::chown(path.c_str(), owner, *vyn::administratorsGroupId());
                ::chmod(path.c_str(), 0640);
            }
        // A member of the administrators asks, as a monitoring agent given that group would.
        QProcess status;
        const TestAccount member = memberAccount();
        status.setChildProcessModifier([member] {
            if (!becomeAccount(member))
                ::_exit(100);
        });
        status.start(QString::fromStdString(layout.host), {"/STATUS"});
        ASSERT_TRUE(status.waitForFinished(30000));
        const std::string out = status.readAllStandardOutput().toStdString();
        EXPECT_EQ(status.exitCode(), c.exitCode) << out;
        EXPECT_EQ(out.rfind(c.firstLine, 0), 0u) << out;
    }
}

// A run that fails before it reaches any database (here the store cannot be made) leaves no
// database's entry behind; the run's own outcome keeps the status and the metrics from showing
// the night before's success over it, until a run succeeds again.
TEST_F(MonitoringTest, ARunThatFailsBeforeAnyDatabaseIsCriticalWithItsReasonUntilARunSucceeds)
{
    const std::string metricsDirectory = layout.root.file("metrics");
    fs::create_directory(metricsDirectory);
    ::chown(metricsDirectory.c_str(), servicesAccount().uid, *vyn::administratorsGroupId());
    const std::string metrics = metricsDirectory + "/vyn.prom";
    const std::string database = databases->one;
    const std::string databaseResult = "vyn_backup_last_result{database=\"" + database + "\"} 1\n";
    writeSettings({{"MetricsFile", metrics}}, {database});
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    EXPECT_EQ(layout.statusAs(memberAccount()).exitCode, 0);
    EXPECT_NE(readAll(metrics).find("vyn_backup_run_last_result 1\n"), std::string::npos) << readAll(metrics);

    const std::string notADirectory = layout.root.file("not-a-directory");
    writeAll(notADirectory, "");
    writeSettings({{"MetricsFile", metrics}, {"DestDir", notADirectory}}, {database});
    EXPECT_EQ(run().exitCode, 1);
    const InstalledLayout::Run failed = layout.statusAs(memberAccount());
    EXPECT_EQ(failed.exitCode, 2) << failed.out;
    const std::string firstLine = failed.out.substr(0, failed.out.find('\n'));
    EXPECT_EQ(firstLine.rfind("VYN CRITICAL - the last run, ended ", 0), 0u) << firstLine;
    EXPECT_NE(firstLine.find("failed: Dir " + notADirectory + " not exists Not a directory;"), std::string::npos)
        << firstLine;
    // The database's own entry is the night before's, as it was.
    EXPECT_NE(failed.out.find(database + ": OK - last success"), std::string::npos) << failed.out;
    EXPECT_NE(readAll(metrics).find("vyn_backup_run_last_result 0\n"), std::string::npos) << readAll(metrics);
    EXPECT_NE(readAll(metrics).find(databaseResult), std::string::npos) << readAll(metrics);

    writeSettings({{"MetricsFile", metrics}}, {database});
    ASSERT_EQ(run().exitCode, 0) << readAll(layout.logFile());
    EXPECT_EQ(layout.statusAs(memberAccount()).exitCode, 0);
    EXPECT_NE(readAll(metrics).find("vyn_backup_run_last_result 1\n"), std::string::npos) << readAll(metrics);
}

// The installed paths unreadable to whoever asks: monitoring still gets its UNKNOWN and the
// reason, not a program that ends without a status.
TEST_F(MonitoringTest, StatusIsUnknownWithTheReasonWhenTheInstalledPathsCannotBeRead)
{
    const std::string paths = layout.bin + "/VynPaths.ini";
    ASSERT_EQ(::chmod(paths.c_str(), 0600), 0);
    const InstalledLayout::Run status = layout.statusAs(memberAccount());
    EXPECT_EQ(status.exitCode, 3) << status.out << status.err;
    EXPECT_EQ(status.out.rfind("VYN UNKNOWN - ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find(paths), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("Permission denied"), std::string::npos) << status.out;
}

// An account that may not reach the settings is told so, and who may ask: not "no settings file".
TEST_F(MonitoringTest, StatusForAnAccountOutsideTheAdministratorsSaysWhoMayAsk)
{
    writeSettings({}, {databases->one});
    const InstalledLayout::Run status = layout.statusAs(nobodyAccount());
    EXPECT_EQ(status.exitCode, 3) << status.out << status.err;
    EXPECT_EQ(status.out, "VYN UNKNOWN - the settings file " + layout.settingsFile() +
                              " cannot be read: Permission denied; run /STATUS as root, as vyn or as a member of "
                              "vynadmin\n");
}

// A loopback port nobody listens on, for the exporter.
quint16 freePort()
{
    quint16 port = 0;
    const vyn::FileDescriptor socket(bindLoopbackSocket(port));
    return port;
}

TEST_F(MonitoringTest, TheMetricsFileIsServedByARealNodeExporterWithTheRunsValues)
{
    // The exporter's directory as its package makes it, granted as the guide says: the services'
    // account writes there, the exporter's account reads what is made there.
    const std::string textfiles = layout.root.file("textfiles");
    const TestAccount exporterAccount = accountNamed("prometheus");
    fs::create_directory(textfiles);
    ::chown(textfiles.c_str(), exporterAccount.uid, exporterAccount.gid);
    ::chmod(textfiles.c_str(), 0755);
    ASSERT_EQ(testfb::run("setfacl", {"-m", "u:vyn:rwx", "-m", "d:u:prometheus:r", textfiles}).exitCode, 0);
    // A database listed twice is one database to the monitoring: its series stand once.
    writeSettings({{"TestRestore", "1"}, {"MetricsFile", textfiles + "/vyn.prom"}},
                  {databases->one, databases->directory.path("MISSING.FDB"), databases->one});
    EXPECT_EQ(run().exitCode, 1);
    const std::string archive = layout.store + "/Days/" + std::to_string(QDate::currentDate().dayOfWeek()) + "ONE.rar";

    const quint16 port = freePort();
    QProcess exporter;
    // The figures name every database: nobody else reads them.
    struct stat metricsFile {};
    ASSERT_EQ(::stat((textfiles + "/vyn.prom").c_str(), &metricsFile), 0);
    EXPECT_EQ(metricsFile.st_mode & 0777, 0640u);
    EXPECT_EQ(runAsNobody([&] { return ::open((textfiles + "/vyn.prom").c_str(), O_RDONLY) < 0 ? 0 : 1; }), 0);
    exporter.setChildProcessModifier([exporterAccount] {
        if (!becomeAccount(exporterAccount))
            ::_exit(100);
    });
    exporter.start("prometheus-node-exporter",
                   {"--web.listen-address=127.0.0.1:" + QString::number(port), "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + QString::fromStdString(textfiles)});
    ASSERT_TRUE(exporter.waitForStarted());
    std::string metrics;
    waitUntil(
        [&] {
            QTcpSocket http;
            http.connectToHost("127.0.0.1", port);
            if (!http.waitForConnected(1000))
                return false;
            http.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            while (http.waitForReadyRead(3000))
                metrics += http.readAll().toStdString();
            return metrics.find("vyn_backup") != std::string::npos;
        },
        20000);
    exporter.terminate();
    exporter.waitForFinished();

    auto value = [&](const std::string& series) {
        std::smatch found;
        const std::regex line("\n" + std::regex_replace(series, std::regex(R"([{}\[\]().*+?^$|\\])"), R"(\$&)") +
                              " ([^\n]+)");
        return std::regex_search(metrics, found, line) ? found[1].str() : std::string("<none>");
    };
    EXPECT_EQ(value("node_textfile_scrape_error"), "0") << metrics;
    const std::string one = "{database=\"" + databases->one + "\"}";
    const std::string missing = "{database=\"" + databases->directory.path("MISSING.FDB") + "\"}";
    // Each series once, as the exposition format asks, the database listed twice included.
    const std::string written = readAll(textfiles + "/vyn.prom");
    const std::string series = "\nvyn_backup_last_result" + one + " ";
    size_t times = 0;
    for (size_t at = written.find(series); at != std::string::npos; at = written.find(series, at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << written;
    EXPECT_EQ(value("vyn_backup_last_result" + one), "1");
    EXPECT_EQ(value("vyn_backup_last_result" + missing), "0");
    EXPECT_EQ(value("vyn_restore_test_last_result" + one), "1");
    EXPECT_EQ(value("vyn_backup_archive_bytes" + one), std::to_string(fs::file_size(archive)));
    EXPECT_EQ(value("vyn_backup_last_success_timestamp_seconds" + missing), "0");
    const double lastSuccess = std::stod(value("vyn_backup_last_success_timestamp_seconds" + one));
    EXPECT_NEAR(lastSuccess, static_cast<double>(QDateTime::currentSecsSinceEpoch()), 300);
    for (const char* phase : {"server", "restore_test", "pack"})
        EXPECT_NE(value("vyn_backup_duration_seconds{database=\"" + databases->one + "\",phase=\"" + phase + "\"}"),
                  "<none>")
            << phase;
    EXPECT_NE(metrics.find("# HELP vyn_backup_last_success_timestamp_seconds "), std::string::npos);
    EXPECT_NE(metrics.find("# TYPE vyn_backup_archive_bytes gauge"), std::string::npos);
}

}  // namespace
