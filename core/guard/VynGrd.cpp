#include "core/guard/VynGrd.h"

#include "core/guard/GuardCheck.h"
#include "core/guard/ServiceControl.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/LocaleText.h"
#include "platform/ProgramPaths.h"

namespace vyn {

TVynGuard* VynGuard = nullptr;

TVynGuard::TVynGuard()
    : TimerService(GuardServiceName, GuardServiceName, TimMail),
      TimMail(UnalignedIntervalMs, [this] { TimMailTimer(); })
{
    VynGuard = this;
    ServiceCreate();
}

TVynGuard::~TVynGuard()
{
    if (VynGuard == this)
        VynGuard = nullptr;
}

void TVynGuard::ServiceCreate() { IniFile = dataDirectoriesFor(executableDirectory()).settings + SettingsFileName; }

void TVynGuard::ServiceStart(bool& started)
{
    TimerService::ServiceStart(started);
    StartSrv("", BackupServiceName);
}

ControlProc TVynGuard::GetControlProc() { return forwardControlsTo<VynGuard>(); }

void TVynGuard::TimMailTimer()
{
    const QDateTime moment = now();
    if (!alignToTheHour(TimMail, moment.time()))
        return;
    const GuardFinding finding = checkLastBackup(IniFile, moment);
    if (finding.settingsRead) {
        MailHost = finding.mailHost;
        MailTo = finding.mailTo;
    }
    if (!finding.stale)
        return;
    const QDateTime sent = now();
    try {
        SendMail("Backup is wrong!!!", shortDateText(sent.date()) + " " + longTimeText(sent.time()));
    } catch (const BadMailSetting& refused) {
        // A mail setting that can never work must not also keep the backup service from
        // its restart, day after day.
        writeEventLogError(programFileName(), refused.what());
    }
    StopSrv("", BackupServiceName);
    StartSrv("", BackupServiceName);
}

void TVynGuard::SendMail(const std::string& subject, const std::string& body)
{
    Mailer.SendMail(MailHost, MailTo, subject, body);
}

bool TVynGuard::StartSrv(const std::string& machine, const std::string& service)
{
    return startServiceAndWait(machine, service);
}

bool TVynGuard::StopSrv(const std::string& machine, const std::string& service)
{
    return stopServiceAndWait(machine, service);
}

}  // namespace vyn
