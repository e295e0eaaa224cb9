#pragma once
#include "core/backup/VynSrv.h"
#include "core/guard/VynGrd.h"
#include "platform/Clock.h"
#include "tests/support/ScratchDir.h"

#include <functional>
#include <string>
#include <vector>

// The backup module with its store operations replaced: it records what the run asks of
// them and answers as the test says. Settings file, log and the runs' directories live in a
// temporary directory.
class TestBackupModule : public vyn::TVynServ {
public:
    struct BackupCall {
        std::string database, user, password;
        bool operator==(const BackupCall&) const = default;
    };

    explicit TestBackupModule(const ScratchDir& dir)
    {
        vyn::IniFile = dir.file("Vyn.ini");
        vyn::LogFile = dir.file("Log.txt");
        TempDir = dir.path() + "/";
    }

    bool CheckDirs() override
    {
        checkDirsTimes.push_back(vyn::now());
        writeAll(PackerFile, "packer");
        if (duringRun)
            duringRun();
        return checkDirsResult;
    }

    bool BackupBase(const std::string& database, const std::string& user, const std::string& password) override
    {
        backups.push_back({database, user, password});
        return failingDatabase != database;
    }

    bool checkDirsResult = true;
    // Looks at the run while it goes on, from its store preparation.
    std::function<void()> duringRun;
    std::string failingDatabase;
    std::vector<QDateTime> checkDirsTimes;
    std::vector<BackupCall> backups;
};
