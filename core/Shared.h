#pragma once
// What the two service modules and the settings window share: where the settings file and the
// activity log are, the names in the settings file, the names of the services and the hourly
// schedule of both modules' timers.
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
// Where the settings file and the log are for programs in the given directory (with its
// trailing separator): that directory itself, unless the install put the file named below
// beside the programs, which names other directories in its section "Paths" (keys "Settings"
// and "Log"; an absent key keeps the programs' directory). Directory texts end with a separator.
inline constexpr const char* InstalledPathsFileName = "VynPaths.ini";
struct DataDirectories {
    std::string settings;
    std::string log;
};
DataDirectories dataDirectoriesFor(const std::string& programDirectory);

// The lock that lets one backup run at a time, beside the settings file.
inline constexpr const char* RunLockFileName = "Vyn.lock";

// The services, by the names under which the service manager knows them.
inline constexpr const char* BackupServiceName = "VynServ";
inline constexpr const char* GuardServiceName = "VynGuard";

// Sections and keys of the settings file.
namespace settings {
inline constexpr const char* SetsSection = "Sets";
inline constexpr const char* MailSection = "Mail";
inline constexpr const char* SourceFilesSection = "SourceFiles";

inline constexpr const char* DestDirKey = "DestDir";
inline constexpr const char* MirrorDestDirKey = "MirrorDestDir";
inline constexpr const char* FbBackPathKey = "FB_BackPath";
inline constexpr const char* NetBackDirKey = "Net_BackDir";
inline constexpr const char* PackBestKey = "PackBest";
inline constexpr const char* PackTestKey = "PackTest";
inline constexpr const char* ServerNameKey = "ServerName";
inline constexpr const char* StartHourKey = "StartHour";
inline constexpr const char* GuardHourKey = "GuardHour";
inline constexpr const char* LastDateKey = "LastDate";
inline constexpr const char* MailHostKey = "Host";
inline constexpr const char* MailToKey = "Mail";
// Seconds a run waits for the database server to finish one backup; not shown by the window.
inline constexpr const char* ServerBackupTimeoutKey = "ServerBackupTimeout";

inline constexpr const char* DefaultServerName = "127.0.0.1";
inline constexpr int DefaultStartHour = 23;
inline constexpr int DefaultGuardHour = 1;
inline constexpr int DefaultServerBackupTimeoutSeconds = 6 * 3600;
}  // namespace settings

// Both modules' timers start with a one-minute interval and look for minute 0 of an hour;
// there they switch to one hour, once in the life of the module.
inline constexpr int UnalignedIntervalMs = 60000;
inline constexpr int HourlyIntervalMs = 3600000;

// The alignment step of a tick at the given time of day: true when the tick does the hour's
// work, which is at every tick once the timer is hourly, and at the tick that aligns it.
bool alignToTheHour(Timer& timer, const QTime& time);

}  // namespace vyn
