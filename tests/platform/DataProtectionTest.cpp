#include "platform/DataProtection.h"

#include "platform/Error.h"
#include "tests/support/ScratchDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
