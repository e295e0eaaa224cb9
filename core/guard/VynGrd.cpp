// The guard module's creation and service handlers.
#include "VynGrd.h"

#include "TickIntervals.h"

#include "ProgramPaths.h"

std::string IniFile;
TVynGuard* VynGuard = nullptr;

TVynGuard::TVynGuard() : TService(ServiceName, ServiceName), TimMail(UnalignedIntervalMs, [this] { TimMailTimer(); })
{
    VynGuard = this;
    ServiceCreate();
}

TVynGuard::~TVynGuard()
{
    if (VynGuard == this)
        VynGuard = nullptr;
}

void TVynGuard::ServiceCreate() { IniFile = vyn::executableDirectory() + "Vyn.ini"; }

void TVynGuard::ServiceStart(bool& started)
{
    TimMail.setEnabled(true);
    started = true;
    // The guard counts as started whatever becomes of the backup service.
    StartSrv("", "VynServ");
}

void TVynGuard::ServiceStop(bool& stopped)
{
    TimMail.setEnabled(false);
    stopped = true;
}

void TVynGuard::ServiceShutdown() { TimMail.setEnabled(false); }

void TVynGuard::ServiceExecute()
{
    while (!terminated())
        processRequests(true);
}

namespace {
void ServiceController(std::uint32_t control) { VynGuard->controller(control); }
}  // namespace

vyn::ControlProc TVynGuard::GetControlProc() { return ServiceController; }
