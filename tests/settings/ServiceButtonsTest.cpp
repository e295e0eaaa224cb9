// The service buttons against a private service manager and the real VynServices: the state
// on the buttons, installing and removing, starting and stopping, and the refusals that a user
// outside the administrators get.
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/settings/WindowTest.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QApplication>
#include <QFile>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

class ServiceButtonsTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        // VynSet finds the service host beside itself.
        ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(dir_ + "VynServices")));
        window_.create(dir_);
        window_.show();
    }

    // The captions of the visible buttons of the bottom panel.
    std::vector<std::string> buttons()
    {
        std::vector<std::string> shown;
        for (QToolButton* button : {form().ButInst, form().ButStartStop, form().ButBackUp})
            if (button->isVisible())
                shown.push_back(text(button->text()));
        return shown;
    }
    // The buttons once the state has settled: a host that takes longer than the window's
    // refreshes shows at the next look.
    std::vector<std::string> settledButtons(const std::vector<std::string>& expected)
    {
        waitUntil(
            [&] {
                form().ShowSrvState();
                return buttons() == expected;
            },
            10000);
        return buttons();
    }
    bool registered(const std::string& name) { return query(name).currentState != 0; }
    void install() { ASSERT_EQ(run({QString::fromStdString(dir_ + "VynServices"), "/INSTALL"}).exitCode, 0); }

    vyn::TForm1& form() { return *window_.form; }

    WindowFiles window_;
};

const std::vector<std::string> NotInstalled{"Install", "Manual backup now!"};
const std::vector<std::string> Installed{"Uninstall", "Start", "Manual backup now!"};
const std::vector<std::string> Running{"Stop", "Manual backup now!"};

TEST_F(ServiceButtonsTest, InstallRegistersBothServicesAndUninstallRemovesThemAndTheHostSaysSo)
{
    EXPECT_EQ(buttons(), NotInstalled);
    form().ButInst->click();
    // The window waited for the host: its work is done when the click returns.
    EXPECT_TRUE(registered("VynServ") && registered("VynGuard"));
    EXPECT_EQ(buttons(), Installed);

    form().ButInst->click();
    EXPECT_FALSE(registered("VynServ") || registered("VynGuard"));
    EXPECT_EQ(buttons(), NotInstalled);

    EXPECT_EQ(window_.boxes.texts(),
              (std::vector<std::string>{"Service installed successfully", "Service uninstalled successfully"}));
    for (const MessageBoxes::Seen& box : window_.boxes.seen())
        EXPECT_EQ(box.icon, QMessageBox::Information);
}

// The host's failures as it writes them, one line per service it could not install.
std::string installFailures(const std::vector<std::pair<const char*, std::uint32_t>>& services)
{
    std::string lines;
    for (const auto& [name, code] : services)
        lines += std::string(lines.empty() ? "" : "\n") + "Service \"" + name + "\" failed to install with error: \"" +
                 vyn::osErrorMessage(code) + "\"";
    return lines;
}

TEST_F(ServiceButtonsTest, AnInstallThatFailsShowsTheHostsErrors)
{
    // The guard is there already: the host names it, and registers the backup service.
    createService("VynGuard", "/bin/true");
    form().ButInst->click();
    EXPECT_TRUE(registered("VynServ"));
    EXPECT_EQ(buttons(), Installed);
    ASSERT_EQ(window_.boxes.seen().size(), 1u);
    EXPECT_EQ(window_.boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(window_.boxes.seen()[0].text, installFailures({{"VynGuard", vyn::ErrorServiceExists}}));
}

TEST_F(ServiceButtonsTest, AHostThatCannotBeStartedIsReported)
{
    ASSERT_TRUE(QFile::remove(QString::fromStdString(dir_ + "VynServices")));
    form().ButInst->click();
    EXPECT_EQ(buttons(), NotInstalled);
    ASSERT_EQ(window_.boxes.seen().size(), 1u);
    EXPECT_EQ(window_.boxes.seen()[0].icon, QMessageBox::Critical);
    const std::string& shown = window_.boxes.seen()[0].text;
    EXPECT_EQ(shown.substr(0, shown.find(". ") + 2), "Cannot start \"" + dir_ + "VynServices\". ");
    EXPECT_NE(shown.find("No such file or directory"), std::string::npos) << shown;
}

// A member of the administrators' group may register services only for a program that only
// root can change: the build's copy here is not one, so the service manager refuses, and the
// member's window shows the host's words for it.
TEST_F(ServiceButtonsTest, AMembersInstallThatTheServiceManagerRefusesShowsTheHostsErrors)
{
    EXPECT_TRUE(
        passesAs(memberAccount(), "ServiceButtonsAsMember.InstallShowsTheHostsErrors", dir_.substr(0, dir_.size() - 1),
                 {{"VYN_TEST_ERRORS",
                   installFailures({{"VynGuard", vyn::ErrorAccessDenied}, {"VynServ", vyn::ErrorAccessDenied}})}}));
    EXPECT_FALSE(registered("VynGuard") || registered("VynServ"));
}

// Started by the test above as a member.
TEST(ServiceButtonsAsMember, InstallShowsTheHostsErrors)
{
    const std::string outer = outerDirectory();
    if (outer.empty())
        GTEST_SKIP() << "runs as a member, started by ServiceButtonsTest";
    WindowFiles files(outer);
    files.create();
    files.show();
    files.form->ButInst->click();
    ASSERT_EQ(files.boxes.seen().size(), 1u);
    EXPECT_EQ(files.boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(files.boxes.seen()[0].text, std::getenv("VYN_TEST_ERRORS"));
    EXPECT_EQ(text(files.form->ButInst->text()), "Install");
}

TEST_F(ServiceButtonsTest, StartRunsBothServicesAndStopEndsTheGuardBeforeTheBackupService)
{
    install();
    EXPECT_EQ(form().ShowSrvState(), 0);
    form().ButStartStop->click();
    EXPECT_EQ(query("VynGuard").currentState, vyn::ServiceRunning);
    EXPECT_EQ(query("VynServ").currentState, vyn::ServiceRunning);
    EXPECT_EQ(buttons(), Running);

    // Watches both services while the window stops them: the backup service must still run
    // until the guard has stopped.
    std::atomic<bool> watching = true;
    std::atomic<bool> backupLeftRunningBeforeGuardStopped = false;
    std::atomic<bool> sawBothStopped = false;
    std::thread watcher([&] {
        while (watching) {
            const auto guard = query("VynGuard").currentState;
            const auto backup = query("VynServ").currentState;
            if (backup != vyn::ServiceRunning && guard != vyn::ServiceStopped)
                backupLeftRunningBeforeGuardStopped = true;
            if (backup == vyn::ServiceStopped && guard == vyn::ServiceStopped)
                sawBothStopped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    form().ButStartStop->click();
    // The click returns once both have stopped; the watcher may not have looked since.
    waitUntil([&] { return sawBothStopped.load(); }, 5000);
    watching = false;
    watcher.join();
    EXPECT_FALSE(backupLeftRunningBeforeGuardStopped);
    EXPECT_TRUE(sawBothStopped);
    EXPECT_EQ(buttons(), Installed);
}

TEST_F(ServiceButtonsTest, APausedBackupServiceShowsAsInstalledAndAnUnreachableManagerAsNotInstalled)
{
    install();
    form().ButStartStop->click();
    ASSERT_EQ(buttons(), Running);
    ASSERT_EQ(run({VYNSCM_EXE, "pause", "VynServ"}).exitCode, 0);
    ASSERT_TRUE(waitForState("VynServ", vyn::ServicePaused));
    EXPECT_EQ(form().ShowSrvState(), 0);
    EXPECT_EQ(buttons(), Installed);

    // The service manager gone: nothing can be queried.
    stopDaemon();
    EXPECT_EQ(form().ShowSrvState(), -1);
    EXPECT_EQ(buttons(), NotInstalled);
}

TEST_F(ServiceButtonsTest, StartWithoutAGuardServiceDoesNothingAndSaysNothing)
{
    // Only the backup service is known to the manager.
    createService("VynServ", "\"" + dir_ + "VynServices\"");
    EXPECT_EQ(form().ShowSrvState(), 0);
    form().ButStartStop->click();
    EXPECT_EQ(query("VynServ").currentState, vyn::ServiceStopped);
    EXPECT_EQ(buttons(), Installed);
    EXPECT_TRUE(window_.boxes.seen().empty());
}

TEST_F(ServiceButtonsTest, AUserOutsideTheAdministratorsGetsAClearRefusalForEveryServiceButton)
{
    const std::string needsRights =
        " needs the rights of an administrator: root or a member of the group \"vynadmin\".";
    auto clickAsNobody = [&](const char* button, const std::string& refusal) {
        return passesAsNobody("ServiceButtonsAsNobody.AClickIsRefused", dir_.substr(0, dir_.size() - 1),
                              {{"VYN_TEST_BUTTON", button}, {"VYN_TEST_REFUSAL", refusal}});
    };
    EXPECT_TRUE(clickAsNobody("ButInst", "Installing the services" + needsRights));
    EXPECT_FALSE(registered("VynServ"));

    install();
    EXPECT_TRUE(clickAsNobody("ButInst", "Removing the services" + needsRights));
    EXPECT_TRUE(clickAsNobody("ButStartStop", "Starting the services" + needsRights));
    EXPECT_TRUE(registered("VynServ"));
    EXPECT_EQ(query("VynGuard").currentState, vyn::ServiceStopped);

    form().ButStartStop->click();
    ASSERT_EQ(query("VynGuard").currentState, vyn::ServiceRunning);
    EXPECT_TRUE(clickAsNobody("ButStartStop", "Stopping the services" + needsRights));
    EXPECT_EQ(query("VynGuard").currentState, vyn::ServiceRunning);
    form().ButStartStop->click();
}

// Started by the test above as "nobody": the button named gives the refusal named, and nothing
// else happens.
TEST(ServiceButtonsAsNobody, AClickIsRefused)
{
    const std::string outer = outerDirectory();
    if (outer.empty())
        GTEST_SKIP() << "runs as nobody, started by ServiceButtonsTest";
    WindowFiles files(outer);
    files.create();
    files.show();
    files.form->findChild<QToolButton*>(std::getenv("VYN_TEST_BUTTON"))->click();
    ASSERT_EQ(files.boxes.seen().size(), 1u);
    EXPECT_EQ(files.boxes.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(files.boxes.seen()[0].text, std::getenv("VYN_TEST_REFUSAL"));
}

TEST_F(ServiceButtonsTest, AUserOutsideTheAdministratorsCannotProtectAPasswordAndIsToldSo)
{
    // Saved by an administrator: the list holds protected passwords only.
    ASSERT_TRUE(window_.close());
    ::chmod(window_.dir.c_str(), 0777);
    ::chmod(window_.ini.c_str(), 0666);
    const std::string saved = readAll(window_.ini);
    EXPECT_TRUE(passesAsNobody("ServiceButtonsAsNobody.ProtectingAPasswordIsRefusedAndTold", window_.dir));
    EXPECT_EQ(readAll(window_.ini), saved);
}

// Started by the test above as "nobody", who cannot read the machine key.
TEST(ServiceButtonsAsNobody, ProtectingAPasswordIsRefusedAndTold)
{
    const std::string outer = outerDirectory();
    if (outer.empty())
        GTEST_SKIP() << "runs as nobody, started by ServiceButtonsTest";
    WindowFiles files(outer);
    files.create();
    files.show();
    // Nothing changed: the window goes without needing the machine key.
    EXPECT_TRUE(files.close());
    EXPECT_TRUE(files.boxes.seen().empty());

    files.show();
    files.form->MFiles->appendPlainText("/db/two.fdb=SYSDBA;typed");
    EXPECT_FALSE(files.close());
    ASSERT_EQ(files.boxes.seen().size(), 1u);
    EXPECT_EQ(files.boxes.seen()[0].icon, QMessageBox::Critical);
    EXPECT_NE(files.boxes.seen()[0].text.find("machine key"), std::string::npos) << files.boxes.seen()[0].text;
}

}  // namespace
