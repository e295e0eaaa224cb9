#pragma once
// Settings files as people write them, odd values included, and what the settings model reads
// from each: the run, the guard and the window must all read them so.
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SettingsFileCase {
    const char* name;
    std::string content;
    // What the model reads.
    std::string destDir;
    std::string serverName;
    std::string startHourText;
    int startHour;  // -1: "Range check error"
    std::string guardHourText;
    int guardHour;
    bool packBest;
    bool packTest;
    std::string mailHost;
    std::string mailTo;
    std::optional<std::string> lastDate;  // the text, when there is one
    size_t sources;
};

// A section of a settings file: its heading and a "key=value" line for each entry (a map or a
// list of pairs), with the file's CR LF line breaks.
template <typename Entries>
std::string settingsSection(const std::string& name, const Entries& entries)
{
    std::string section = "[" + name + "]\r\n";
    for (const auto& [key, value] : entries)
        section += key + "=" + value + "\r\n";
    return section;
}

// A [SourceFiles] section of many databases with long paths: far more than the 16384
// characters of the key list that the file's original readers saw.
inline std::string manySources(size_t count)
{
    std::string section = "[SourceFiles]\r\n";
    for (size_t i = 0; i < count; ++i)
        section +=
            "/var/lib/firebird/data/" + std::string(150, 'd') + "/base" + std::to_string(i) + ".fdb=SYSDBA;secret\r\n";
    return section;
}

inline std::vector<SettingsFileCase> settingsFileCases()
{
    return {
        {"as the window writes it",
         "[Sets]\r\nDestDir=/var/backups/vyn\r\nMirrorDestDir=\r\nNet_BackDir=\r\nFB_BackPath=\r\nPackBest=1\r\n"
         "PackTest=0\r\nServerName=192.168.0.10\r\nStartHour=23\r\nGuardHour=1\r\nLastDate=12/15/26\r\n[Mail]\r\n"
         "Host=mail.example.com\r\nMail=backup-admin@example.com\r\n[SourceFiles]\r\n/db/a.fdb=SYSDBA;x\r\n",
         "/var/backups/vyn", "192.168.0.10", "23", 23, "1", 1, true, false, "mail.example.com",
         "backup-admin@example.com", "12/15/26", 1},
        {"every key absent", "", "", "127.0.0.1", "23", 23, "1", 1, false, false, "", "", std::nullopt, 0},
        {"odd values: leading zero, words for flags, empty server, blanks around",
         "[sets]\r\nSTARTHOUR=07\r\nGuardHour=abc\r\nPackBest=01\r\npacktest=true\r\nServerName=\r\n"
         "DestDir =  /srv/store  \r\n[MAIL]\r\nhost=mx\r\n",
         "/srv/store", "", "07", 7, "abc", 1, false, false, "mx", "", std::nullopt, 0},
        {"hours beyond the day, a repeated key and a second heading",
         "[Sets]\r\nStartHour=99\r\nGuardHour=65535\r\nStartHour=3\r\nLastDate=not a date\r\n[Sets]\r\n"
         "PackBest=1\r\n",
         "", "127.0.0.1", "99", 99, "65535", 65535, false, false, "", "", "not a date", 0},
        {"an hour that cannot be held", "[Sets]\r\nStartHour=-1\r\nGuardHour=70000\r\n", "", "127.0.0.1", "-1", -1,
         "70000", -1, false, false, "", "", std::nullopt, 0},
        {"a hundred databases with long paths", "[Sets]\r\nDestDir=/d\r\n" + manySources(100), "/d", "127.0.0.1", "23",
         23, "1", 1, false, false, "", "", std::nullopt, 100},
        {"a mail host longer than the value buffer", "[Mail]\r\nHost=" + std::string(3000, 'h') + "\r\n", "",
         "127.0.0.1", "23", 23, "1", 1, false, false, std::string(2047, 'h'), "", std::nullopt, 0},
    };
}
