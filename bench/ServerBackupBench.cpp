// ServerBackup against the server's own command-line client doing the same backup, side by side
// on one database: each round runs both (in alternating order), the medians are compared.
//
//   serverbackup_bench DATABASE BACKUP_DIR [ROUNDS]
//
// DATABASE and BACKUP_DIR are paths on the local server (127.0.0.1); BACKUP_DIR must be writable
// by the server's user. VYN_SYSDBA_PASSWORD gives the SYSDBA password (scripts/firebird.sh).
#include "core/backup/VynSrv.h"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace vyn;

namespace {

double secondsOf(const std::function<bool()>& backup)
{
    const auto start = std::chrono::steady_clock::now();
    if (!backup()) {
        std::fprintf(stderr, "backup failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATABASE BACKUP_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string database = argv[1];
    const std::string backupFile = std::string(argv[2]) + "/serverbackup-bench.fbk";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const char* setting = std::getenv("VYN_SYSDBA_PASSWORD");
    const std::string password = setting && *setting ? setting : "vyn-local-test";

    TVynServ module;
    const std::function<bool()> serverBackup = [&] {
        return module.ServerBackup("127.0.0.1", "SYSDBA", password, database, backupFile);
    };
    const std::function<bool()> commandLine = [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start("fbsvcmgr",
                      {"127.0.0.1:service_mgr", "user", "SYSDBA", "password", QString::fromStdString(password),
                       "action_backup", "dbname", QString::fromStdString(database), "bkp_file",
                       QString::fromStdString(backupFile), "verbose"});
        return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };

    std::vector<double> ours, theirs;
    std::uintmax_t backupSize = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so that neither side always finds a warmer cache.
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (round + side) % 2 == 0;
            std::filesystem::remove(backupFile);
            const double seconds = secondsOf(oursNow ? serverBackup : commandLine);
            (oursNow ? ours : theirs).push_back(seconds);
            backupSize = std::filesystem::file_size(backupFile);
            std::printf("round %d  %-12s %8.3f s\n", round + 1, oursNow ? "ServerBackup" : "fbsvcmgr", seconds);
        }
    }
    std::filesystem::remove(backupFile);

    const double oursMedian = median(ours);
    const double theirsMedian = median(theirs);
    std::printf("database %s: %ju bytes, backup file %ju bytes, %d rounds\n", database.c_str(),
                std::filesystem::file_size(database), backupSize, rounds);
    std::printf("median ServerBackup %.3f s, fbsvcmgr %.3f s, difference %+.1f %%\n", oursMedian, theirsMedian,
                (oursMedian / theirsMedian - 1) * 100);
    return 0;
}
