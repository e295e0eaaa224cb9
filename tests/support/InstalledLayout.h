#pragma once
// The directories of an installed copy, with the owners and modes the package gives them, in a
// scratch root: the programs (root's), the settings and the log (the administrators' group may
// write both; set-group-ID), the monitoring state (the services' account writes it, the group
// reads it), an archive store made as the guide tells (the same as the settings), a share that
// the database server's account and the administrators write, and a temporary directory that
// everybody writes (sticky, as /tmp). Runs of the real host in it, as any account.
#include "platform/Administrators.h"
#include "tests/support/ActivityLogReader.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SettingsFiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

class InstalledLayout {
public:
    struct Run {
        int exitCode = -1;
        std::string out;
        std::string err;
        std::chrono::milliseconds took{0};
    };

    // hostExecutable: the VynServices to install.
    explicit InstalledLayout(const std::string& hostExecutable)
    {
        ::chmod(root.path().c_str(), 0755);
        const gid_t administrators = *vyn::administratorsGroupId();
        makeDirectory(bin, 0755, 0, 0);
        std::filesystem::copy_file(hostExecutable, host);
        ::chmod(host.c_str(), 0755);
        writeAll(bin + "/VynPaths.ini",
                 "[Paths]\r\nSettings=" + etc + "\r\nLog=" + var + "\r\nState=" + state + "\r\n");
        for (const std::string& directory : {etc, var, store})
            makeDirectory(directory, 02770, 0, administrators);
        makeDirectory(state, 0750, servicesAccount().uid, administrators);
        makeDirectory(tmp, 01777, 0, 0);
        const TestAccount server = firebirdAccount();
        makeDirectory(share, 02770, server.uid, administrators);
    }

    std::string settingsFile() const { return etc + "/Vyn.ini"; }
    std::string logFile() const { return var + "/Log.txt"; }
    std::string stateFile() const { return state + "/VynState.json"; }
    // The log's messages; none while something else than a regular file stands at its name.
    std::vector<std::string> log() const
    {
        if (std::filesystem::symlink_status(logFile()).type() != std::filesystem::file_type::regular)
            return {};
        return activityLogMessages(logFile());
    }

    // Vyn.ini as the window writes it (owned by root, the administrators' group may write it).
    void writeSettings(const std::map<std::string, std::string>& sets,
                       const std::vector<std::pair<std::string, std::string>>& sources) const
    {
        writeAll(settingsFile(), settingsSection("Sets", sets) + settingsSection("SourceFiles", sources));
        ::chown(settingsFile().c_str(), 0, *vyn::administratorsGroupId());
        ::chmod(settingsFile().c_str(), 0660);
    }

    // "VynServices /BACKUP" as the account, with this layout's temporary directory; one that
    // does not end within the time is killed.
    Run backUpAs(const TestAccount& account, int timeoutMs = 120000) const
    {
        return hostAs(account, "/BACKUP", timeoutMs);
    }
    // "VynServices /STATUS" as the account.
    Run statusAs(const TestAccount& account) const { return hostAs(account, "/STATUS", 30000); }

    // The host with one switch as the account, with this layout's temporary directory.
    Run hostAs(const TestAccount& account, const char* switchText, int timeoutMs) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", QString::fromStdString(tmp));
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([account] {
            if (!becomeAccount(account))
                ::_exit(100);
        });
        const auto started = std::chrono::steady_clock::now();
        process.start(QString::fromStdString(host), {switchText});
        Run run;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
        }
        run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    ScratchDir root;
    std::string bin = root.file("bin");
    std::string host = bin + "/VynServices";
    std::string etc = root.file("etc");
    std::string var = root.file("var");
    std::string state = root.file("state");
    std::string store = root.file("store");
    std::string tmp = root.file("tmp");
    std::string share = root.file("share");

private:
    static void makeDirectory(const std::string& path, mode_t mode, uid_t owner, gid_t group)
    {
        std::filesystem::create_directory(path);
        ::chown(path.c_str(), owner, group);
        ::chmod(path.c_str(), mode);
    }
};
