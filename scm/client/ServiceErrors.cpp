#include "scm/client/ServiceErrors.h"

#include "platform/Error.h"

namespace vyn {

namespace {
thread_local std::uint32_t lastError = ErrorSuccess;
}

std::string systemErrorMessage(std::uint32_t code)
{
    switch (code) {
    case ErrorSuccess:
        return "The operation completed successfully.";
    case ErrorFileNotFound:
        return "The system cannot find the file specified.";
    case ErrorAccessDenied:
        return "Access is denied.";
    case ErrorInvalidHandle:
        return "The handle is invalid.";
    case ErrorInvalidParameter:
        return "The parameter is incorrect.";
    case ErrorInvalidServiceControl:
        return "The requested control is not valid for this service.";
    case ErrorServiceRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion.";
    case ErrorServiceAlreadyRunning:
        return "An instance of the service is already running.";
    case ErrorInvalidServiceAccount:
        return "The account name is invalid or does not exist.";
    case ErrorServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case ErrorServiceCannotAcceptControl:
        return "The service cannot accept control messages at this time.";
    case ErrorServiceNotActive:
        return "The service has not been started.";
    case ErrorFailedServiceControllerConnect:
        return "The service process could not connect to the service controller.";
    case ErrorProcessAborted:
        return "The process terminated unexpectedly.";
    case ErrorServiceMarkedForDelete:
        return "The specified service has been marked for deletion.";
    case ErrorServiceExists:
        return "The specified service already exists.";
    case ErrorRpcServerUnavailable:
        return "The RPC server is unavailable.";
    default:
        return format("Unknown error %u.", code);
    }
}

std::string osErrorMessage(std::uint32_t code)
{
    return format("System Error.  Code: %u.\n%s", code, systemErrorMessage(code).c_str());
}

std::uint32_t getLastError() { return lastError; }

void setLastError(std::uint32_t code) { lastError = code; }

}  // namespace vyn
