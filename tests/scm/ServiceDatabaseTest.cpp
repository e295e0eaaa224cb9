// The services database is never read in part: a file that is cut off, garbled or not a
// regular file makes the daemon refuse to start with the file, the line and the reason, and
// leaves the file as it was; the files that earlier versions wrote still load, and the next
// save marks the format.
#include "scm/client/ServiceManagerProtocol.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QFile>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string serviceLine(const std::string& name, const std::string& type = "32")
{
    return vyn::encodeLine({name, name, type, "3", "1", "\"/opt/vyn/bin/VynServices\"", "vyn"});
}

const std::string Header = "VYNSCM_SERVICES 2\n";
const std::string Guard = serviceLine("VynGuard");
const std::string Backup = serviceLine("VynServ");

struct DatabaseCase {
    const char* name;
    std::string content;
    // The line the daemon names, and why it refuses.
    int line;
    std::string reason;
};

void PrintTo(const DatabaseCase& database, std::ostream* out) { *out << database.name; }

const DatabaseCase DatabaseCases[] = {
    {"CutWithinTheLastLine", Header + Guard + Backup.substr(0, 20), 3,
     "the last line has no line break: the file was cut off"},
    {"CutBeforeTheEndLine", Header + Guard + Backup, 3, "no end line: the file was cut off"},
    {"CutWithinTheFormatLine", Header.substr(0, 10), 1, "the last line has no line break: the file was cut off"},
    {"EndLineCountsMoreThanTheFileHolds", Header + Guard + "END 2\n", 3,
     "the end line counts 2 services, the file holds 1"},
    {"LineAfterTheEndLine", Header + Guard + "END 1\n" + Backup, 4, "a line after the end line"},
    {"AnotherFormat", "VYNSCM_SERVICES 3\n" + Guard + "END 1\n", 1, "format 3 is not one this service manager reads"},
    {"Garbage",
     "\x7f"
     "ELF\x02\x01\x01 garbage\n",
     1, "a service's line has 7 fields, this one has 2"},
    {"EmptyLine", Header + Guard + "\n" + Backup + "END 2\n", 3, "a service's line has 7 fields, this one has 0"},
    {"TypeNotANumber", Header + serviceLine("VynGuard", "x32") + "END 1\n", 2,
     "the service's type is not a number: x32"},
    {"ServiceWithoutAName", Header + serviceLine("") + "END 1\n", 2, "a service without a name"},
    {"ServiceRegisteredTwice", Header + Guard + serviceLine("VYNGUARD") + "END 2\n", 3,
     "the service VYNGUARD is registered on line 2 already"},
    // A long s, U+017F, which Unicode's case folding makes the "s" of VynServ.
    {"NameWithALetterOutsideASCII",
     Header + Guard +
         serviceLine("Vyn\xC5\xBF"
                     "erv") +
         "END 2\n",
     3, "the service's name is not ASCII letters, digits, \"_\" and \"-\" alone: Vyn%C5%BFerv"},
    {"NameWithABlankInTheEarlierFormat", Guard + serviceLine("Vyn Serv"), 2,
     "the service's name is not ASCII letters, digits, \"_\" and \"-\" alone: Vyn%20Serv"},
    // As the earlier versions wrote it: service lines alone.
    {"EarlierFormatCutWithinTheLastLine", Guard + Backup.substr(0, 30), 2,
     "the last line has no line break: the file was cut off"},
    {"EarlierFormatWithALineThatIsNotAService", Guard + "VynServ 32 3\n", 2,
     "a service's line has 7 fields, this one has 3"},
};

class ServiceDatabaseTest : public ServiceManagerFixture {
protected:
    // Runs a second daemon on the database beside the fixture's; what it printed and its exit
    // code.
    ProgramResult serve(const std::string& database)
    {
        return run({VYNSCM_EXE, "serve", "--socket", QString::fromStdString(dir_ + "other.sock"), "--db",
                    QString::fromStdString(database)});
    }
    std::string refusal(const std::string& where) const
    {
        return "vynscm: cannot read the services database: " + where + "\n";
    }
};

class ServiceDatabaseContentTest : public ServiceDatabaseTest, public ::testing::WithParamInterface<DatabaseCase> {};

TEST_P(ServiceDatabaseContentTest, RefusedWithTheFileTheLineAndTheReasonAndKeptAsItWas)
{
    const DatabaseCase& database = GetParam();
    const std::string path = dir_ + "damaged.db";
    writeAll(path, database.content);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const ProgramResult result = serve(path);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, refusal(path + ":" + std::to_string(database.line) + ": " + database.reason));
    EXPECT_EQ(readAll(path), database.content);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_ + "other.sock")));
}

INSTANTIATE_TEST_SUITE_P(Databases, ServiceDatabaseContentTest, ::testing::ValuesIn(DatabaseCases),
                         [](const ::testing::TestParamInfo<DatabaseCase>& info) { return info.param.name; });

TEST_F(ServiceDatabaseTest, WhatIsNotARegularFileIsRefusedNeverFollowedAndNeverWaitedFor)
{
    const std::string file = dir_ + "services.db";
    const std::string link = dir_ + "link.db";
    const std::string fifo = dir_ + "fifo.db";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(serve(link).err, refusal(link + ": is a symbolic link, which the service manager does not follow"));
    EXPECT_EQ(serve(fifo).err, refusal(fifo + ": is not a regular file"));
}

TEST_F(ServiceDatabaseTest, FilesOfTheEarlierFormatLoadAndTheNextSaveMarksTheFormat)
{
    const std::string path = dir_ + "services.db";
    for (const std::string& earlier : {std::string(), Guard + Backup}) {
        stopDaemon();
        writeAll(path, earlier);
        startDaemon();
        EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, earlier.empty() ? "" : "VynGuard STOPPED\nVynServ STOPPED\n");
    }
    createService("Added", "/bin/true");
    // The services it had, then the new one.
    const std::string saved =
        Header + Guard + Backup +
        vyn::encodeLine({"Added", "Added", "32", "3", "1", "/bin/true", vyn::LocalSystemAccount}) + "END 3\n";
    EXPECT_EQ(readAll(path), saved);
    stopDaemon();
    startDaemon();
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out, "Added STOPPED\nVynGuard STOPPED\nVynServ STOPPED\n");
    EXPECT_EQ(readAll(path), saved);
}

}  // namespace
