#pragma once
// What the two service modules and the settings window share: where the settings file and the
// activity log are, the names of the services and the hourly schedule of both modules' timers.
// What the settings file holds is the settings model's (core/settings/Settings.h).
#include <QTime>

#include <string>

namespace vyn {

class Timer;

// Full paths of the settings file and of the activity log: the running executable's directory
// followed by these names. Set by the modules' creation handlers.
inline constexpr const char* SettingsFileName = "Vyn.ini";
inline constexpr const char* LogFileName = "Log.txt";
extern std::string IniFile;
extern std::string LogFile;
// Where the settings file, the log and the monitoring state are for programs in the given
// directory (with its trailing separator): that directory itself, unless the install put the
// file named below beside the programs, which names other directories in its section "Paths"
// (keys "Settings", "Log" and "State"; an absent "Settings" or "Log" keeps the programs'
// directory, an absent "State" the log's). Directory texts end with a separator.
inline constexpr const char* InstalledPathsFileName = "VynPaths.ini";
struct DataDirectories {
    std::string settings;
    std::string log;
    // Written by the services' account alone, read by the administrators: what monitoring
    // trusts (core/backup/RunState.h).
    std::string state;
};
DataDirectories dataDirectoriesFor(const std::string& programDirectory);

// The lock that lets one backup run at a time, beside the settings file.
inline constexpr const char* RunLockFileName = "Vyn.lock";

// The services, by the names under which the service manager knows them.
inline constexpr const char* BackupServiceName = "VynServ";
inline constexpr const char* GuardServiceName = "VynGuard";

// Both modules' timers start with a one-minute interval and look for minute 0 of an hour;
// there they switch to one hour, once in the life of the module.
inline constexpr int UnalignedIntervalMs = 60000;
inline constexpr int HourlyIntervalMs = 3600000;

// The alignment step of a tick at the given time of day: true when the tick does the hour's
// work, which is at every tick once the timer is hourly, and at the tick that aligns it.
bool alignToTheHour(Timer& timer, const QTime& time);

}  // namespace vyn
