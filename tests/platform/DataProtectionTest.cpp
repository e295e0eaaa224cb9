#include "platform/DataProtection.h"

#include "platform/Administrators.h"
#include "platform/Error.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TwoProcesses.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DataProtectionTest : public testing::Test {
protected:
    void SetUp() override { useKey("machine.key"); }
    void useKey(const std::string& name) { ::setenv("VYN_MACHINE_KEY_FILE", dir.file(name).c_str(), 1); }
    ScratchDir dir;
};

TEST_F(DataProtectionTest, ProtectedPartTurnsBackAndIsPrintableWithoutBlanks)
{
    for (const std::string& plain : std::vector<std::string>{"", "masterkey", "pa;ss=w ord", std::string(300, 'x')}) {
        const std::string part = vyn::protectSecret(plain);
        EXPECT_TRUE(vyn::isProtected(part));
        EXPECT_EQ(part.find(plain.empty() ? std::string("\x01") : plain), std::string::npos);
        for (unsigned char c : part)
            EXPECT_TRUE(c > ' ' && c < 127) << "character " << int(c) << " in " << part;
        EXPECT_EQ(vyn::unprotectSecret(part), plain);
        EXPECT_EQ(vyn::passwordFromPart(part), plain);
    }
}

TEST_F(DataProtectionTest, KeyFileIsCreatedOnFirstUseForOwnerAndGroupOnly)
{
    vyn::protectSecret("x");
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("machine.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(DataProtectionTest, PlainPartIsTakenAsThePassword)
{
    EXPECT_FALSE(vyn::isProtected("masterkey"));
    EXPECT_EQ(vyn::passwordFromPart("masterkey"), "masterkey");
}

TEST_F(DataProtectionTest, TamperedOrForeignPartIsAClearError)
{
    const std::string part = vyn::protectSecret("masterkey");
    std::string tampered = part;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW(vyn::passwordFromPart(tampered), vyn::Error);
    EXPECT_THROW(vyn::passwordFromPart(std::string(vyn::ProtectedMark) + "not base64!"), vyn::Error);
    EXPECT_THROW(vyn::passwordFromPart(part.substr(0, 12)), vyn::Error);

    useKey("other-machine.key");
    try {
        vyn::passwordFromPart(part);
        FAIL() << "a part sealed with another machine's key was opened";
    } catch (const vyn::Error& error) {
        EXPECT_NE(std::string(error.what()).find("another machine"), std::string::npos);
    }
}

TEST_F(DataProtectionTest, OpeningWithoutAKeyIsAnErrorAndCreatesNone)
{
    const std::string part = vyn::protectSecret("masterkey");
    useKey("never-created.key");
    EXPECT_THROW(vyn::unprotectSecret(part), vyn::Error);
    EXPECT_NE(::access(dir.file("never-created.key").c_str(), F_OK), 0);
}

TEST_F(DataProtectionTest, TwoFirstUsesAtOnceShareOneKey)
{
    useKey("shared.key");
    // A crash of an earlier creation could leave anything at a fixed temporary name.
    ::mkdir(dir.file("shared.key.new").c_str(), 0700);
    const std::string fromChild = dir.file("sealed-by-child");
    ASSERT_TRUE(runInTwoProcesses([&](const std::string& who) {
        const std::string sealed = vyn::protectSecret(who);
        if (who == "child")
            writeAll(fromChild, sealed);
    }));
    EXPECT_EQ(vyn::unprotectSecret(readAll(fromChild)), "child");
}

TEST_F(DataProtectionTest, TheKeyIsForRootAndTheAdministratorsGroupOnly)
{
    const std::optional<gid_t> administrators = vyn::administratorsGroupId();
    ASSERT_TRUE(administrators) << "the install script creates the group " << vyn::AdministratorsGroup;
    ::chmod(dir.path().c_str(), 0711);
    const std::string keyFile = dir.file("keys/machine.key");
    ::setenv("VYN_MACHINE_KEY_FILE", keyFile.c_str(), 1);
    const std::string part = vyn::protectSecret("masterkey");

    for (const std::string& path : {dir.file("keys"), keyFile}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << path;
        EXPECT_EQ(info.st_gid, *administrators) << path;
        EXPECT_EQ(info.st_mode & 0777, path == keyFile ? 0640u : 0750u) << path;
    }
    auto opens = [&] {
        try {
            return vyn::unprotectSecret(part) == "masterkey" ? 0 : 1;
        } catch (const vyn::Error&) {
            return 2;
        }
    };
    EXPECT_EQ(runAsNobody(opens, NoGroup, {*administrators}), 0);
    EXPECT_EQ(runAsNobody(opens), 2);
}

}  // namespace
