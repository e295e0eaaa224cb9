#pragma once
#include "core/Shared.h"
#include "core/guard/AlertMail.h"
#include "platform/Timer.h"
#include "platform/service/TimerService.h"

#include <string>

namespace vyn {

class TVynGuard;

// The process's guard module, set when the program creates it.
extern TVynGuard* VynGuard;

// The guard service "VynGuard": once an hour, at the guard hour, checks that the last
// successful backup is no more than a day away, and when it is not (or the settings file is
// missing) sends an alert mail and restarts the backup service. Starting the guard starts the
// backup service.
class TVynGuard : public TimerService {
public:
    TVynGuard();
    ~TVynGuard() override;

    // The creation handler: the path of the settings file.
    void ServiceCreate();
    // Switches the timer on, then starts the backup service and waits for it; the guard
    // counts as started whatever becomes of the backup service.
    void ServiceStart(bool& started) override;
    ControlProc GetControlProc() override;

    // The guard check, at every tick. A stale check sends the alert, then stops and starts the
    // backup service; an alert refused for a line break in its settings goes to the event log
    // and the restart goes on, any other error of the mail ends the check before the restart.
    void TimMailTimer();

    // The alert mail to MailTo over MailHost.
    virtual void SendMail(const std::string& subject, const std::string& body);

    // Start or stop a service by name and wait until it runs or has stopped; true when it got
    // there. Never raises. The empty machine name is the local computer.
    virtual bool StartSrv(const std::string& machine, const std::string& service);
    virtual bool StopSrv(const std::string& machine, const std::string& service);

    Timer TimMail;
    AlertMailer Mailer;

    std::string MailHost;
    std::string MailTo;
};

}  // namespace vyn
