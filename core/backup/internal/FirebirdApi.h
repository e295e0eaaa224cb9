#pragma once
// The few declarations of the Firebird client library's C interface that the server backup
// uses: types, item codes and the services functions' signatures, as the interface publishes
// them. The library is loaded at run time, so the functions appear only as pointer types.
#include <cstdint>

namespace vyn::fbapi {

// ISC_STATUS: one element of a status vector.
using Status = std::intptr_t;
// FB_API_HANDLE: a handle the library hands out (a 32-bit number on 64-bit systems).
#if defined(__LP64__)
using Handle = unsigned int;
#else
using Handle = void*;
#endif

// Elements of a status vector; an error is reported as {1, code, ...}.
inline constexpr int StatusLength = 20;

// Service parameter buffer items.
inline constexpr char SpbCurrentVersion = 2;  // isc_spb_current_version, also isc_spb_version
inline constexpr char SpbUserName = 28;       // isc_spb_user_name
inline constexpr char SpbPassword = 29;       // isc_spb_password

// Service actions and their items.
inline constexpr char ActionBackup = 1;       // isc_action_svc_backup
inline constexpr char ActionRestore = 2;      // isc_action_svc_restore
inline constexpr char ActionValidate = 30;    // isc_action_svc_validate (online validation)
inline constexpr char SpbBackupFile = 5;      // isc_spb_bkp_file
inline constexpr char SpbDatabaseName = 106;  // isc_spb_dbname
inline constexpr char SpbVerbose = 107;       // isc_spb_verbose
inline constexpr char SpbOptions = 108;       // isc_spb_options
inline constexpr std::uint32_t RestoreCreate = 0x2000;  // isc_spb_res_create: a new database only

// Service information items.
inline constexpr char InfoEnd = 1;           // isc_info_end
inline constexpr char InfoServiceLine = 62;  // isc_info_svc_line

// isc_service_attach(status, service name length, service name, service handle, spb length, spb)
using ServiceAttach = Status (*)(Status*, unsigned short, const char*, Handle*, unsigned short, const char*);
// isc_service_detach(status, service handle)
using ServiceDetach = Status (*)(Status*, Handle*);
// isc_service_start(status, service handle, reserved, request length, request)
using ServiceStart = Status (*)(Status*, Handle*, Handle*, unsigned short, const char*);
// isc_service_query(status, service handle, reserved, send length, send items, request length,
//                   request items, reply buffer length, reply buffer)
using ServiceQuery = Status (*)(Status*, Handle*, Handle*, unsigned short, const char*, unsigned short, const char*,
                                unsigned short, char*);

// fb_interpret(buffer, buffer length, status vector position): the text of the next message of
// a status vector, moving the position past it; 0 when there is none.
using Interpret = std::int32_t (*)(char*, unsigned int, const Status**);

// True when a status vector filled by one of the functions reports an error.
inline bool failed(const Status* status) { return status[0] == 1 && status[1] != 0; }

}  // namespace vyn::fbapi
