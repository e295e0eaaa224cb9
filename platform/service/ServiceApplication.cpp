#include "platform/service/ServiceApplication.h"

#include "platform/Administrators.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/EventLog.h"
#include "platform/ProgramPaths.h"
#include "platform/service/Service.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "scm/client/ServiceNames.h"

#include <QCoreApplication>

#include <iostream>
#include <thread>

namespace vyn {

int ServiceApplication::run()
{
    const bool install = findCmdLineSwitch(argc_, argv_, "INSTALL");
    const bool uninstall = !install && findCmdLineSwitch(argc_, argv_, "UNINSTALL");
    if (install || uninstall)
        return registerServices(install, findCmdLineSwitch(argc_, argv_, "SILENT"));
    runServices();
    return 0;
}

int ServiceApplication::registerServices(bool install, bool silent)
{
    const ScHandle manager = openSCManager("", ScManagerAllAccess);
    if (!manager) {
        std::cerr << "Application Error: " << osErrorMessage(getLastError()) << std::endl;
        return 1;
    }
    // The command names this executable alone even when its path holds blanks.
    const std::string command = "\"" + executablePath() + "\"";
    bool success = true;
    for (TService* module : modules_) {
        bool done = false;
        if (install) {
            done = createService(manager, module->name(), module->displayName(), ServiceAllAccess,
                                 ServiceWin32ShareProcess, ServiceAutoStart, ServiceErrorNormal, command,
                                 ServicesAccount) != nullptr;
        } else {
            const ScHandle service = openService(manager, module->name(), ServiceAllAccess);
            done = service && deleteService(service);
        }
        if (!done) {
            success = false;
            std::cerr << format(install ? "Service \"%s\" failed to install with error: \"%s\""
                                        : "Service \"%s\" failed to uninstall with error: \"%s\"",
                                module->displayName().c_str(), osErrorMessage(getLastError()).c_str())
                      << std::endl;
        }
    }
    if (success && !silent)
        std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully") << std::endl;
    return 0;
}

void ServiceApplication::runServices()
{
    std::vector<ServiceTableEntry> table;
    for (TService* module : modules_)
        table.push_back({module->name(), [this](const std::string& serviceName) {
                             for (TService* candidate : modules_)
                                 if (sameServiceName(candidate->name(), serviceName)) {
                                     candidate->main();
                                     return;
                                 }
                         }});

    bool dispatched = false;
    std::uint32_t error = 0;
    std::thread dispatcher([&] {
        dispatched = startServiceCtrlDispatcher(table);
        error = getLastError();
        // The event being handled, such as a backup run, is finished before the loop ends.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    dispatcher.join();
    if (!dispatched)
        writeEventLogError(programFileName(), systemErrorMessage(error));
}

}  // namespace vyn
