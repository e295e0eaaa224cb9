// Loading of the client library, in a process of its own: once loaded it stays loaded.
#include "core/backup/VynSrv.h"
#include "platform/Error.h"
#include "tests/support/FirebirdServer.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vyn;

namespace fs = std::filesystem;

TEST(ServerBackupClientLibrary, MissingLibraryRaisesAndIsLoadedAtTheNextCallOnceThere)
{
    testfb::ensureServerRuns();
    testfb::SharedDirectory directory;
    const std::string database = directory.path("source.fdb");
    testfb::makeDatabase(database, 1, 21);
    TVynServ module;
    const std::string password = testfb::sysdbaPassword();

    const std::string missing = directory.path("libfbclient.so.2");
    setenv("VYN_FBCLIENT", missing.c_str(), 1);
    for (const std::string server : {testfb::Host, ""}) {
        try {
            module.ServerBackup(server, "SYSDBA", password, database, directory.path("a.fbk"));
            ADD_FAILURE() << "no error raised";
        } catch (const vyn::Error& error) {
            EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        }
    }
    EXPECT_FALSE(fs::exists(directory.path("a.fbk")));

    // The library appears under that name: the next call loads it, in the same process.
    fs::copy_file(VYN_INSTALLED_FBCLIENT, missing);
    EXPECT_TRUE(module.ServerBackup(testfb::Host, "SYSDBA", password, database, directory.path("b.fbk")));
    EXPECT_TRUE(fs::exists(directory.path("b.fbk")));

    // Loaded for the life of the process: the file is no longer needed.
    fs::remove(missing);
    EXPECT_TRUE(module.ServerBackup(testfb::Host, "SYSDBA", password, database, directory.path("c.fbk")));
    unsetenv("VYN_FBCLIENT");
}
