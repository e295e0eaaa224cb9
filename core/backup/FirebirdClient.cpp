#include "core/backup/internal/FirebirdClient.h"

#include "platform/Error.h"

#include <QLibrary>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vyn {

namespace {

std::mutex loadMutex;
std::optional<FirebirdServices> loaded;

template <typename Function>
Function resolve(QLibrary& library, const char* name)
{
    QFunctionPointer function = library.resolve(name);
    if (!function)
        throw vyn::Error(vyn::format("Firebird client library %s has no function %s",
                                     library.fileName().toLocal8Bit().constData(), name));
    return reinterpret_cast<Function>(function);
}

}  // namespace

std::string firebirdClientFileName()
{
    const char* setting = std::getenv("VYN_FBCLIENT");
    return setting && *setting ? setting : "libfbclient.so.2";
}

const FirebirdServices& firebirdServices()
{
    std::lock_guard lock(loadMutex);
    if (loaded)
        return *loaded;
    const std::string fileName = firebirdClientFileName();
    // Never unloaded: the library's own threads and handlers live as long as the process.
    QLibrary library(QString::fromLocal8Bit(fileName.c_str()));
    if (!library.load())
        throw vyn::Error(vyn::format("Unable to load the Firebird client library %s: %s", fileName.c_str(),
                                     library.errorString().toLocal8Bit().constData()));
    loaded = FirebirdServices{
        resolve<fbapi::ServiceAttach>(library, "isc_service_attach"),
        resolve<fbapi::ServiceStart>(library, "isc_service_start"),
        resolve<fbapi::ServiceQuery>(library, "isc_service_query"),
        resolve<fbapi::ServiceDetach>(library, "isc_service_detach"),
        resolve<fbapi::Interpret>(library, "fb_interpret"),
    };
    return *loaded;
}

}  // namespace vyn
