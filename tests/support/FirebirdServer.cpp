#include "tests/support/FirebirdServer.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace testfb {

std::string sysdbaPassword()
{
    const char* setting = std::getenv("VYN_SYSDBA_PASSWORD");
    return setting && *setting ? setting : "vyn-local-test";
}

CommandResult run(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(30000))
        throw std::runtime_error("cannot start " + program);
    process.closeWriteChannel();
    process.waitForFinished(600000);
    const std::string output = process.readAll().toStdString();
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, output};
    return {process.exitCode(), output};
}

void ensureServerRuns()
{
    const CommandResult result = run("bash", {VYN_SOURCE_DIR "/scripts/firebird.sh", "start"});
    if (result.exitCode != 0)
        throw std::runtime_error("Firebird server did not start: " + result.output);
}

SharedDirectory::SharedDirectory()
{
    // The server runs as its own user and writes databases and backup files here.
    chmod(directory_.path().c_str(), 0777);
}

void makeDatabase(const std::string& path, int sizeMb, int seed, int extraTables, const std::string& backupFile)
{
    std::vector<std::string> arguments = {VYN_SOURCE_DIR "/bench/make-database.sh",
                                          path,
                                          std::to_string(sizeMb),
                                          "--seed",
                                          std::to_string(seed),
                                          "--tables",
                                          std::to_string(extraTables)};
    if (!backupFile.empty()) {
        arguments.push_back("--fbk");
        arguments.push_back(backupFile);
    }
    const CommandResult result = run("bash", arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("database generator failed: " + result.output);
}

CommandResult restore(const std::string& backupFile, const std::string& databasePath)
{
    return run("gbak", {"-c", "-user", "SYSDBA", "-password", sysdbaPassword(), backupFile,
                        std::string(Host) + ":" + databasePath});
}

std::string query(const std::string& databasePath, const std::string& sql)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("isql-fb",
                  {"-q", "-ch", "UTF8", "-user", "SYSDBA", "-password", QString::fromStdString(sysdbaPassword()),
                   QString::fromStdString(std::string(Host) + ":" + databasePath)});
    process.waitForStarted(30000);
    process.write(QByteArray::fromStdString(sql));
    process.closeWriteChannel();
    process.waitForFinished(600000);
    return process.readAll().toStdString();
}

std::string contentDigest(const std::string& databasePath)
{
    return query(databasePath,
                 "select count(*), sum(hash(name)), sum(balance), sum(extract(year from born)) from customers;\n"
                 "select count(*), sum(hash(remark)), sum(amount), min(ordered), max(ordered) from orders;\n"
                 "select count(*), sum(hash(body)), sum(hash(content)), sum(octet_length(content)) from documents;\n"
                 "select count(*) from rdb$relations where rdb$relation_name starting with 'EXTRA_';\n"
                 "select count(*) from rdb$indices where rdb$system_flag = 0;\n");
}

int openSockets()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

}  // namespace testfb
