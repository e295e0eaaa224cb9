#pragma once
#include <cstdint>
#include <string>

namespace vyn {

// Values of the service manager, numbered as on the platform that the system was written for.

// Current state of a service.
enum ServiceState : std::uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
};

// Control codes.
enum ServiceControl : std::uint32_t {
    ServiceControlStop = 1,
    ServiceControlPause = 2,
    ServiceControlContinue = 3,
    ServiceControlInterrogate = 4,
    ServiceControlShutdown = 5,
};

// Controls a service accepts.
enum ServiceAccept : std::uint32_t {
    ServiceAcceptStop = 0x1,
    ServiceAcceptPauseContinue = 0x2,
    ServiceAcceptShutdown = 0x4,
};

// Access rights to the manager.
enum ManagerAccess : std::uint32_t {
    ScManagerConnect = 0x0001,
    ScManagerCreateService = 0x0002,
    ScManagerEnumerateService = 0x0004,
    ScManagerLock = 0x0008,
    ScManagerQueryLockStatus = 0x0010,
    ScManagerModifyBootConfig = 0x0020,
    ScManagerAllAccess = 0xF003F,
};

// Access rights to a service.
enum ServiceAccess : std::uint32_t {
    ServiceQueryConfig = 0x0001,
    ServiceChangeConfig = 0x0002,
    ServiceQueryStatus = 0x0004,
    ServiceEnumerateDependents = 0x0008,
    ServiceStart = 0x0010,
    ServiceStop = 0x0020,
    ServicePauseContinue = 0x0040,
    ServiceInterrogate = 0x0080,
    ServiceUserDefinedControl = 0x0100,
    ServiceDelete = 0x10000,
    ServiceAllAccess = 0xF01FF,
};

// Registration values.
enum ServiceType : std::uint32_t { ServiceWin32OwnProcess = 0x10, ServiceWin32ShareProcess = 0x20 };
enum ServiceStartType : std::uint32_t { ServiceAutoStart = 2, ServiceDemandStart = 3, ServiceDisabled = 4 };
enum ServiceErrorControl : std::uint32_t { ServiceErrorIgnore = 0, ServiceErrorNormal = 1 };

// The account of a service registered without an account name.
inline constexpr const char* LocalSystemAccount = "LocalSystem";

struct ServiceStatusRecord {
    std::uint32_t serviceType = ServiceWin32ShareProcess;
    std::uint32_t currentState = ServiceStopped;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::uint32_t serviceType = ServiceWin32ShareProcess;
    std::uint32_t startType = ServiceDemandStart;
    std::uint32_t errorControl = ServiceErrorNormal;
    std::string binaryPathName;
    std::string serviceStartName;
};

// Whether the state is one of the four between two others (start, stop, continue, pause
// pending): a service in it takes no control but interrogate until it has got there.
bool isPending(std::uint32_t state);

// The name of a state as administrators read it: "RUNNING", "STOPPED", "START_PENDING", ...
std::string serviceStateName(std::uint32_t state);

}  // namespace vyn
