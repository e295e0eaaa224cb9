#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

class Settings;

// What a backup run takes from the settings file, read once at its start.
struct RunSettings {
    std::string destDir;     // DestDir: root of the archive store
    std::string mirrorDir;   // MirrorDestDir: mirror store, empty for none
    std::string fbBackPath;  // FB_BackPath: backup directory as the server sees it
    std::string netBackDir;  // Net_BackDir: the same directory as this machine reaches it
    bool packBest = false;
    bool packTest = false;
    // TestRestore: the server restores each backup file into a scratch database to test it.
    bool testRestore = false;
    // ContinueAfterFailure: a failed database does not end the run; the run still fails.
    bool continueAfterFailure = false;
    std::uint16_t startHour = 23;
    // How long the run waits for the server to finish one database's backup.
    std::chrono::seconds serverBackupTimeout{21600};
    // How long the packer may pack one backup file.
    std::chrono::seconds packTimeout{3000};
    // ArchivePassword as it stands: protected, or plain as written by hand; empty for none.
    // Turned back only by the run that encrypts with it (see plainArchivePassword).
    std::string archivePassword;

    // As the settings model reads them; raises "Range check error" for a start hour outside
    // 0..65535 and SettingTooLong for a path longer than the value buffer.
    static RunSettings read(const Settings& file);
};

// The archive password in the clear. Raises vyn::Error "The archive password (ArchivePassword
// in [Sets]) cannot be read" with the reason when it was tampered with or protected on another
// machine.
std::string plainArchivePassword(const RunSettings& settings);

// What a run that takes place reads besides: the server and the databases in file order.
struct RunSources {
    std::string serverName;
    // Database path and the rest of its line ("user;password part").
    std::vector<std::pair<std::string, std::string>> entries;

    // Each database of the entries once, in file order: a path listed twice is one database to
    // whoever reports on them.
    std::vector<std::string> databases() const;

    static RunSources read(const Settings& file);
};

// The user and password of one source entry: the value splits at its first ";"; a protected
// password part is turned back (raising when it cannot be); an entry without ";" is all user
// name and gets an empty password.
struct Credentials {
    std::string user;
    std::string password;
};
Credentials credentialsOf(const std::string& value);

}  // namespace vyn
