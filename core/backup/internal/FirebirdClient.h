#pragma once
#include "core/backup/internal/FirebirdApi.h"

#include <string>

namespace vyn {

// The services functions of the Firebird client library.
struct FirebirdServices {
    fbapi::ServiceAttach attach;
    fbapi::ServiceStart start;
    fbapi::ServiceQuery query;
    fbapi::ServiceDetach detach;
    fbapi::Interpret interpret;
};

// File name of the client library: the environment setting VYN_FBCLIENT when set, otherwise
// "libfbclient.so.2", found through the system's normal library search.
std::string firebirdClientFileName();

// The services functions, loading the client library at the first call; once loaded it stays
// loaded for the life of the process. Raises vyn::Error when the library or one of its
// functions cannot be loaded; the next call tries again.
const FirebirdServices& firebirdServices();

}  // namespace vyn
