#pragma once
#include <cstdint>
#include <string>

namespace vyn {

// The service manager's error codes: the platform's numbers, with the platform's texts.
enum ServiceError : std::uint32_t {
    ErrorSuccess = 0,
    ErrorFileNotFound = 2,
    ErrorAccessDenied = 5,
    ErrorInvalidHandle = 6,
    ErrorInvalidParameter = 87,
    ErrorInvalidServiceControl = 1052,
    ErrorServiceRequestTimeout = 1053,
    ErrorServiceAlreadyRunning = 1056,
    ErrorInvalidServiceAccount = 1057,
    ErrorServiceDoesNotExist = 1060,
    ErrorServiceCannotAcceptControl = 1061,
    ErrorServiceNotActive = 1062,
    ErrorFailedServiceControllerConnect = 1063,
    ErrorProcessAborted = 1067,
    ErrorServiceMarkedForDelete = 1072,
    ErrorServiceExists = 1073,
    ErrorRpcServerUnavailable = 1722,
};

// The platform's text for a code, e.g. "Access is denied." for 5.
std::string systemErrorMessage(std::uint32_t code);

// How the host shows a refused system call: "System Error.  Code: %d." and, on the next
// line, the system's text.
std::string osErrorMessage(std::uint32_t code);

// The calling thread's last error, set by every failing service-manager operation.
std::uint32_t getLastError();
void setLastError(std::uint32_t code);

}  // namespace vyn
