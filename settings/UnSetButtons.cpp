// The bottom panel: the backup service's state, installing and removing the services, starting
// and stopping them, and the manual backup.
#include "core/Shared.h"
#include "core/backup/ActivityLog.h"
#include "core/guard/VynGrd.h"
#include "scm/client/ServiceManager.h"
#include "settings/ServiceRights.h"
#include "settings/UnSet.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <utility>

namespace vyn {

namespace {

// Any hour above 23 runs whatever the configured start hour says.
constexpr std::uint16_t ForcedRunHour = 25;

// While the host runs root's manual backup, the window looks at it this often, as a run in
// the window's own process asks whether to go on.
constexpr int RunWaitPollMs = 100;

// After the host has ended, the state is looked at again after these pauses.
constexpr unsigned long FirstRefreshMs = 300;
constexpr unsigned long LaterRefreshMs = 200;

// The busy cursor for as long as the object lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Installing or removing takes the host well under a second; one still going after this long
// hangs (on a service manager that does not answer) and is ended.
constexpr int HostBoundMs = 15000;

// What the service host told about its work: on standard error what failed, on standard
// output its success.
struct HostResult {
    bool failed = false;
    std::string text;
};

std::string trimmed(const QByteArray& output) { return output.trimmed().toStdString(); }

// Runs the service host with one switch, hidden (standard input on the null device, both
// outputs read), and waits for it within HostBoundMs.
HostResult runHost(const std::string& program, const char* switchText)
{
    const std::string command = "\"" + program + " " + switchText + "\"";
    QProcess host;
    host.setProgram(QString::fromLocal8Bit(program));
    host.setArguments({switchText});
    host.setStandardInputFile(QProcess::nullDevice());
    host.start();
    if (!host.waitForStarted())
        return {true, "Cannot start \"" + program + "\". " + host.errorString().toStdString()};
    if (!host.waitForFinished(HostBoundMs)) {
        host.kill();
        host.waitForFinished();
        return {true,
                command + " did not finish within " + std::to_string(HostBoundMs / 1000) + " seconds and was ended."};
    }
    const std::string errors = trimmed(host.readAllStandardError());
    if (!errors.empty())
        return {true, errors};
    if (host.exitStatus() == QProcess::CrashExit)
        return {true, command + " ended abnormally."};
    if (host.exitCode() != 0)
        return {true, command + " ended with exit code " + std::to_string(host.exitCode()) + "."};
    return {false, trimmed(host.readAllStandardOutput())};
}

}  // namespace

int TForm1::GetSrvState(const std::string& machine, const std::string& service)
{
    const ScHandle manager = openSCManager(machine, ScManagerConnect);
    if (!manager)
        return -1;
    const ScHandle handle = openService(manager, service, ServiceQueryStatus | ServiceQueryConfig);
    if (!handle)
        return -1;
    ServiceStatusRecord status;
    return queryServiceStatus(handle, status) && status.currentState == ServiceRunning ? 1 : 0;
}

int TForm1::ShowSrvState()
{
    const int state = GetSrvState("", BackupServiceName);
    if (state == -1)
        ButInst->setText("Install");
    if (state == 0) {
        ButInst->setText("Uninstall");
        ButStartStop->setText("Start");
    }
    if (state == 1)
        ButStartStop->setText("Stop");
    ButInst->setVisible(state <= 0);
    ButStartStop->setVisible(state >= 0);
    return state;
}

void TForm1::ButInstClick()
{
    repaint();
    const int state = ShowSrvState();
    if (state == 1)
        return;
    const bool install = state == -1;
    const auto refusal = install ? serviceRightsRefusal("Installing the services", "", ScManagerCreateService)
                                 : serviceRightsRefusal("Removing the services", BackupServiceName, ServiceDelete);
    if (refusal) {
        showRefusal(*refusal);
        return;
    }
    const HostResult result = runHost(SrvExe, install ? "/INSTALL" : "/UNINSTALL");
    QThread::msleep(FirstRefreshMs);
    ShowSrvState();
    QThread::msleep(LaterRefreshMs);
    ShowSrvState();
    QThread::msleep(LaterRefreshMs);
    ShowSrvState();
    // The user learns whether it worked: the host's own words.
    if (result.failed)
        QMessageBox::critical(this, ApplicationTitle, QString::fromLocal8Bit(result.text));
    else if (!result.text.empty())
        QMessageBox::information(this, ApplicationTitle, QString::fromLocal8Bit(result.text));
}

void TForm1::ButStartStopClick()
{
    repaint();
    const int state = ShowSrvState();
    if (state == -1)
        return;
    const auto refusal =
        state == 0 ? serviceRightsRefusal("Starting the services", GuardServiceName, ServiceStart | ServiceQueryStatus)
                   : serviceRightsRefusal("Stopping the services", GuardServiceName, ServiceStop | ServiceQueryStatus);
    if (refusal) {
        showRefusal(*refusal);
        return;
    }
    {
        BusyCursor busy;
        // Both operations report failure only by their results, which the state shows next.
        if (state == 0) {
            guard_->StartSrv("", GuardServiceName);
        } else {
            guard_->StopSrv("", GuardServiceName);
            guard_->StopSrv("", BackupServiceName);
        }
    }
    ShowSrvState();
}

void TForm1::ButBackUpClick()
{
    repaint();
    try {
        SaveSets();
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    try {
        // The busy cursor stays until the result box is answered; an error leaves it first.
        BusyCursor busy;
        showMessage(runBackupNow() ? "Ok" : "Wrong!");
    } catch (const RunStopped&) {
        // The user gave up the wait for another run, which is all there is to tell; the run
        // has cleaned up, and its log lines come with the reload.
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    try {
        LoadSets();
    } catch (const std::exception& error) {
        showError(error);
    }
}

bool TForm1::runBackupNow()
{
    setInputsEnabled(false);
    running_ = true;
    cancelWait_ = false;
    std::function<bool(RunWait)> previousHook =
        std::exchange(backup_->WhileRunWaits, [this](RunWait wait) { return whileRunWaits(wait); });
    const auto restore = qScopeGuard([&] {
        backup_->WhileRunWaits = std::move(previousHook);
        LabRunWait->hide();
        ButCancelWait->hide();
        running_ = false;
        setInputsEnabled(true);
    });
    if (backupThroughHost_)
        return runBackupThroughHost();
    return backup_->RunBackups(ForcedRunHour);
}

bool TForm1::runBackupThroughHost()
{
    QProcess host;
    host.setProgram(QString::fromLocal8Bit(SrvExe));
    host.setArguments({"/BACKUP"});
    host.setStandardInputFile(QProcess::nullDevice());
    host.start();
    if (!host.waitForStarted())
        throw Error("Cannot start \"" + SrvExe + "\".", host.errorString().toStdString());
    std::string said;
    // The window's events, processed while the run is followed, may take in the host's end
    // themselves; waitForFinished then returns false at once, so the state decides when to stop.
    while (host.state() != QProcess::NotRunning && !host.waitForFinished(RunWaitPollMs)) {
        said += host.readAllStandardOutput().toStdString();
        const bool waiting = said.find(WaitingForAnotherRunText) != std::string::npos &&
                             said.find(OtherRunEndedText) == std::string::npos;
        const RunWait wait = waiting ? RunWait::RunLock : RunWait::Packer;
        if (!whileRunWaits(wait)) {
            // The host ends its run cleanly on SIGTERM, as a run told to stop does.
            host.terminate();
            host.waitForFinished(-1);
            throw RunStopped("Backup run stopped while waiting for another run");
        }
    }
    said += host.readAllStandardOutput().toStdString();
    const std::string errors = trimmed(host.readAllStandardError());
    if (host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0 && said.ends_with("Ok\n"))
        return true;
    if (host.exitStatus() == QProcess::NormalExit && host.exitCode() == 1 && said.ends_with("Wrong!\n"))
        return false;
    throw Error("\"" + SrvExe + " /BACKUP\" did not finish its run.",
                !errors.empty() ? errors
                : host.exitStatus() == QProcess::CrashExit
                    ? "It ended abnormally."
                    : "It ended with exit code " + std::to_string(host.exitCode()) + ".");
}

bool TForm1::whileRunWaits(RunWait wait)
{
    const bool forTheLock = wait == RunWait::RunLock;
    LabRunWait->setVisible(forTheLock);
    ButCancelWait->setVisible(forTheLock);
    followLog();
    QApplication::processEvents();
    return !(forTheLock && cancelWait_);
}

void TForm1::followLog()
{
    const QFileInfo log(QString::fromLocal8Bit(logFile_));
    if (!log.exists() || static_cast<size_t>(log.size()) == shownLog_.size())
        return;
    try {
        if (const std::optional<std::string> content = ActivityLog(logFile_).read())
            showLog(*content);
    } catch (const Error&) {
        // The view follows the log while a run writes it; a look that fails now is made again
        // a moment later, and the run itself reports what keeps it from the log.
    }
}

void TForm1::setInputsEnabled(bool enabled)
{
    for (QWidget* input : std::initializer_list<QWidget*>{
             MFiles, EdNetBackDir, EdSrvName, EdDestDir, ButClearLog, EdFBBackDir, ButInst, ButStartStop, ButBackUp,
             EdHost, EdMail, EdStartHour, EdGuardHour, EdLastDate, ChPack, ChTest, ChTestRestore, EdMirror})
        input->setEnabled(enabled);
    // The log stays readable and scrollable while it follows the run.
    MLog->setReadOnly(!enabled);
}

}  // namespace vyn
