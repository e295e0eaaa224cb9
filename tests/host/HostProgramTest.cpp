// The service host VynServices as the service manager sees it: install and uninstall
// switches, the services' process, and a host started by hand.
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QFile>

#include <csignal>

namespace {

class HostProgramTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        // The host finds its settings beside itself, so each test runs its own copy.
        host_ = dir_ + "VynServices";
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(host_)));
    }

    ProgramResult host(const QStringList& switches, bool asNobody = false)
    {
        return run(QStringList{QString::fromStdString(host_)} + switches, asNobody);
    }

    bool registered(const std::string& name, vyn::ServiceConfig* config = nullptr)
    {
        vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
        vyn::ScHandle service = vyn::openService(manager, name, vyn::ServiceQueryConfig);
        vyn::ServiceConfig found;
        const bool exists = service && vyn::queryServiceConfig(service, found);
        if (config)
            *config = found;
        return exists;
    }

    int startGuardAndWait()
    {
        vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerConnect);
        vyn::ScHandle service = vyn::openService(manager, "VynGuard", vyn::ServiceStart);
        EXPECT_TRUE(vyn::startService(service)) << vyn::getLastError();
        EXPECT_TRUE(waitForState("VynGuard", vyn::ServiceRunning));
        EXPECT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
        const std::vector<int> processes = processesOf(host_);
        EXPECT_EQ(processes.size(), 1u);
        return processes.empty() ? 0 : processes.front();
    }

    std::string host_;
};

TEST_F(HostProgramTest, InstallRegistersBothServicesWithTheirProperties)
{
    const ProgramResult result = host({"/INSTALL"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Service installed successfully\n");
    EXPECT_EQ(result.err, "");
    for (const std::string name : {"VynGuard", "VynServ"}) {
        vyn::ServiceConfig config;
        ASSERT_TRUE(registered(name, &config)) << name;
        EXPECT_EQ(config.name, name);
        EXPECT_EQ(config.displayName, name);
        EXPECT_EQ(config.serviceType, vyn::ServiceWin32ShareProcess);
        EXPECT_EQ(config.startType, vyn::ServiceAutoStart);
        EXPECT_EQ(config.errorControl, vyn::ServiceErrorNormal);
        EXPECT_EQ(config.binaryPathName, "\"" + host_ + "\"");
        EXPECT_EQ(config.serviceStartName, vyn::ServicesAccount);
        EXPECT_EQ(query(name).currentState, vyn::ServiceStopped);
    }
}

TEST_F(HostProgramTest, BackupWithAnInstallSwitchIsRefusedWithTheUsage)
{
    for (const QStringList& switches : {QStringList{"/INSTALL", "/BACKUP"}, QStringList{"-backup", "-uninstall"}}) {
        const ProgramResult result = host(switches);
        EXPECT_EQ(result.exitCode, 2) << switches.join(' ').toStdString();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("usage: VynServices", 0), 0u) << result.err;
        EXPECT_FALSE(registered("VynGuard"));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "Log.txt")));
    }
}

TEST_F(HostProgramTest, SwitchesAfterDashOrSlashInAnyCase)
{
    for (const QString install : {"-install", "/InStAlL", "-INSTALL"}) {
        const ProgramResult installed = host({install});
        EXPECT_EQ(installed.out, "Service installed successfully\n") << install.toStdString();
        EXPECT_TRUE(registered("VynGuard") && registered("VynServ")) << install.toStdString();

        const ProgramResult removed = host({"-uninstall", "/SiLeNt"});
        EXPECT_EQ(removed.exitCode, 0);
        EXPECT_EQ(removed.out, "");
        EXPECT_EQ(removed.err, "");
        EXPECT_FALSE(registered("VynGuard") || registered("VynServ")) << install.toStdString();
    }
}

TEST_F(HostProgramTest, UninstallWithInstallIsIgnoredAndUninstallReportsSuccess)
{
    EXPECT_EQ(host({"/install", "/uninstall"}).out, "Service installed successfully\n");
    EXPECT_TRUE(registered("VynServ"));
    EXPECT_EQ(host({"/uninstall"}).out, "Service uninstalled successfully\n");
    EXPECT_FALSE(registered("VynGuard") || registered("VynServ"));
}

TEST_F(HostProgramTest, InstallWhileTheGuardExistsNamesItAndStillRegistersTheBackupService)
{
    createService("VynGuard", "/bin/true");
    const ProgramResult result = host({"/install"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Service \"VynGuard\" failed to install with error: \"System Error.  Code: 1073.\n"
                          "The specified service already exists.\"\n");
    EXPECT_TRUE(registered("VynServ"));
}

TEST_F(HostProgramTest, UninstallFailureIsShownEvenWhenSilent)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    ASSERT_EQ(host({"/uninstall", "/silent"}).out, "");
    const ProgramResult again = host({"/uninstall", "/silent"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Service \"VynGuard\" failed to uninstall with error: \"System Error.  Code: 1060.\n"
                         "The specified service does not exist as an installed service.\"\n"
                         "Service \"VynServ\" failed to uninstall with error: \"System Error.  Code: 1060.\n"
                         "The specified service does not exist as an installed service.\"\n");
}

TEST_F(HostProgramTest, InstallByAnOrdinaryUserIsAnApplicationError)
{
    const ProgramResult result = host({"/install"}, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Application Error: System Error.  Code: 5.\nAccess is denied.\n");
    EXPECT_FALSE(registered("VynGuard"));
}

// Started by hand or from a script, not by the service manager: the services do not run, and
// whoever started it is told so and what to do instead.
TEST_F(HostProgramTest, StartedByHandWritesOneEventLogEntrySaysWhatToDoAndFails)
{
    const ProgramResult result = host({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("only when the service manager starts them (vynscm start VynGuard)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("To back up now: VynServices /BACKUP"), std::string::npos) << result.err;
    EXPECT_EQ(eventLog(), "VynServices: The service process could not connect to the service controller.\n");
}

// A mistyped switch or a stray word is bad usage, before anything is done: a cron line with a
// typo fails every night instead of doing nothing.
TEST_F(HostProgramTest, AnUnknownSwitchOrAStrayArgumentIsRefusedWithTheUsage)
{
    for (const QStringList& arguments :
         {QStringList{"/BAKCUP"}, QStringList{"-backup2"}, QStringList{"backup"}, QStringList{"/BACKUP", "one", "two"},
          QStringList{"/STATUS", "/verbose"}, QStringList{"/install", "--silent"}, QStringList{"/"}}) {
        const ProgramResult result = host(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("usage: VynServices", 0), 0u) << result.err;
        EXPECT_FALSE(registered("VynGuard"));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "Log.txt")));
    }
    EXPECT_EQ(eventLog(), "");
}

TEST_F(HostProgramTest, StartingTheGuardStartsTheBackupServiceInTheSameProcessUnderTheServicesAccount)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    const int process = startGuardAndWait();
    const TestAccount services = servicesAccount();
    const std::string uid = std::to_string(services.uid);
    EXPECT_EQ(processStatusField(process, "Uid"), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(processStatusField(process, "CapEff"), "0000000000000000");
    EXPECT_EQ(eventLog(), "");
}

TEST_F(HostProgramTest, StoppingTheBackupServiceAloneKeepsTheProcessForTheGuard)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    const int process = startGuardAndWait();

    EXPECT_EQ(run({VYNSCM_EXE, "stop", "VynServ"}).exitCode, 0);
    ASSERT_TRUE(waitForState("VynServ", vyn::ServiceStopped));
    EXPECT_EQ(query("VynGuard").currentState, vyn::ServiceRunning);
    EXPECT_EQ(processesOf(host_), std::vector<int>{process});

    // Started again, the backup service runs in the same process with the same module.
    EXPECT_EQ(run({VYNSCM_EXE, "start", "VynServ"}).exitCode, 0);
    EXPECT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    EXPECT_EQ(processesOf(host_), std::vector<int>{process});

    // Both stopped, the process ends.
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "VynGuard"}).exitCode, 0);
    EXPECT_EQ(run({VYNSCM_EXE, "stop", "VynServ"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return processesOf(host_).empty(); }, 20000));
    EXPECT_EQ(eventLog(), "");
}

TEST_F(HostProgramTest, KillingTheHostMarksBothServicesStopped)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    const int process = startGuardAndWait();
    ASSERT_GT(process, 0);
    ::kill(process, SIGKILL);
    EXPECT_TRUE(waitForState("VynGuard", vyn::ServiceStopped, 5000));
    EXPECT_TRUE(waitForState("VynServ", vyn::ServiceStopped, 5000));
    EXPECT_EQ(query("VynServ").win32ExitCode, 1067u);
}

TEST_F(HostProgramTest, AnotherUserMayQueryButNotStart)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    const ProgramResult queried = run({VYNSCM_EXE, "query", "VynGuard"}, true);
    EXPECT_EQ(queried.exitCode, 0) << queried.err;
    EXPECT_NE(queried.out.find("STATE: 1 STOPPED"), std::string::npos) << queried.out;

    const ProgramResult started = run({VYNSCM_EXE, "start", "VynGuard"}, true);
    EXPECT_EQ(started.exitCode, 2);
    EXPECT_NE(started.err.find("FAILED 5: Access is denied."), std::string::npos) << started.err;
    EXPECT_EQ(query("VynGuard").currentState, vyn::ServiceStopped);
    EXPECT_TRUE(processesOf(host_).empty());
}

TEST_F(HostProgramTest, TheManagerStartsAutomaticServicesWhenItStarts)
{
    ASSERT_EQ(host({"/install"}).exitCode, 0);
    stopDaemon();
    startDaemon();
    EXPECT_TRUE(waitForState("VynGuard", vyn::ServiceRunning));
    EXPECT_TRUE(waitForState("VynServ", vyn::ServiceRunning));
    EXPECT_EQ(processesOf(host_).size(), 1u);

    // The manager's own end shuts both services down and the process ends.
    stopDaemon();
    EXPECT_TRUE(waitUntil([&] { return processesOf(host_).empty(); }, 10000));
}

}  // namespace
