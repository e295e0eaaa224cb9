#pragma once
#include <vector>

namespace vyn {

class TService;

// The service application of a host process: registers its services to run as the services'
// account (ServicesAccount), or removes them, on the install switches, or connects them to the
// service manager and runs the main thread's event loop (the modules' timers) until every
// service has stopped.
class ServiceApplication {
public:
    ServiceApplication(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // The modules in the order in which they are registered, removed and dispatched.
    void add(TService& module) { modules_.push_back(&module); }

    // "INSTALL", "UNINSTALL" (ignored with "INSTALL"), "SILENT"; no switch runs the services.
    // Returns the process's exit code. Needs a QCoreApplication.
    int run();

private:
    int registerServices(bool install, bool silent);
    void runServices();

    int argc_;
    char** argv_;
    std::vector<TService*> modules_;
};

}  // namespace vyn
