#pragma once
#include "AlertMail.h"
#include "Service.h"
#include "Timer.h"

#include <string>

class TVynGuard;

// Full path of the settings file: the directory of the running executable followed by
// "Vyn.ini". Set by the creation handlers of both service modules.
extern std::string IniFile;
// The process's guard module, set when the program creates it.
extern TVynGuard* VynGuard;

// The guard service: once an hour, at the guard hour, checks that the last successful backup
// is no more than a day away, and when it is not (or the settings file is missing) sends an
// alert mail and restarts the backup service. Starting the guard starts the backup service.
class TVynGuard : public vyn::TService {
public:
    TVynGuard();
    ~TVynGuard() override;

    static constexpr const char* ServiceName = "VynGuard";

    // Service handlers.
    void ServiceCreate();
    void ServiceStart(bool& started) override;
    void ServiceStop(bool& stopped) override;
    void ServiceShutdown() override;
    void ServiceExecute() override;
    vyn::ControlProc GetControlProc() override;

    // The guard check, at every tick.
    void TimMailTimer();

    // The alert mail to MailTo over MailHost.
    virtual void SendMail(const std::string& subject, const std::string& body);

    // Start or stop a service by name and wait until it runs or has stopped; true when it got
    // there. Never raises. The empty machine name is the local computer.
    virtual bool StartSrv(const std::string& machine, const std::string& service);
    virtual bool StopSrv(const std::string& machine, const std::string& service);

    vyn::Timer TimMail;
    AlertMailer Mailer;

    std::string MailHost;
    std::string MailTo;
};
