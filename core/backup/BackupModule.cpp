// The backup module's creation, service handlers and the paths of a run.
#include "VynSrv.h"

#include "TickIntervals.h"

#include "ProgramPaths.h"
#include "VynGrd.h"

#include <QDir>

std::string LogFile;
int PackTimeout = 0;
TVynServ* VynServ = nullptr;

TVynServ::TVynServ() : TService(ServiceName, ServiceName), TimBack(UnalignedIntervalMs, [this] { TimBackTimer(); })
{
    VynServ = this;
    ServiceCreate();
}

TVynServ::~TVynServ()
{
    if (VynServ == this)
        VynServ = nullptr;
}

void TVynServ::ServiceCreate()
{
    AppDir = vyn::executableDirectory();
    IniFile = AppDir + "Vyn.ini";
    LogFile = AppDir + "Log.txt";
    PackTimeout = 3000;
    TempDir = vyn::includeTrailingPathDelimiter(GetTempDir());
    PackerFile = TempDir + "~r.tmp";
}

void TVynServ::ServiceStart(bool& started)
{
    TimBack.setEnabled(true);
    started = true;
}

void TVynServ::ServiceStop(bool& stopped)
{
    TimBack.setEnabled(false);
    stopped = true;
}

void TVynServ::ServiceShutdown() { TimBack.setEnabled(false); }

void TVynServ::ServiceExecute()
{
    while (!terminated())
        processRequests(true);
}

namespace {
void ServiceController(std::uint32_t control) { VynServ->controller(control); }
}  // namespace

vyn::ControlProc TVynServ::GetControlProc() { return ServiceController; }

std::string TVynServ::GetTempDir()
{
    // The system's answer fits a buffer of 260 characters; a longer one is not taken.
    constexpr size_t MaxPath = 260;
    const std::string temporary = QDir::tempPath().toStdString();
    if (temporary.empty() || temporary.size() >= MaxPath)
        return {};
    return vyn::includeTrailingPathDelimiter(temporary);
}
