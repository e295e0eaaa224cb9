// Which services a member of the administrators' group may register: only the installed host,
// as the services' account, alone, through names that only root decides. Each registration goes
// out from a real member's process through the client library, against files and links that
// root and the member have laid out, to a daemon that takes "{root}/VynServices" for the
// installed host.
#include "platform/Administrators.h"
#include "platform/FileIo.h"
#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <QFile>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct RegistrationCase {
    const char* name;
    // "{root}" stands for a directory that only root can change, which holds the build's
    // VynServices, the installed host, and, in "{root}/members", a directory that the
    // administrators' group may write.
    const char* command;
    const char* account;
    std::uint32_t result;
    // What the daemon's line on standard error gives as the reason of a refusal ("{command}"
    // stands for the command).
    const char* reason;
};

void PrintTo(const RegistrationCase& registration, std::ostream* out) { *out << registration.name; }

const RegistrationCase RegistrationCases[] = {
    {"TheInstalledHost", "\"{root}/VynServices\"", vyn::ServicesAccount, vyn::ErrorSuccess, ""},
    {"TheHostThroughRootsLink", "{root}/host-link", vyn::ServicesAccount, vyn::ErrorSuccess, ""},
    {"TheHostThroughDotDot", "{root}/other/../VynServices", vyn::ServicesAccount, vyn::ErrorSuccess, ""},
    {"ASystemProgramThroughRootsOwnLink", "/bin/true", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the program /bin/true is not the installed host {root}/VynServices"},
    {"EnvWhichPrintsTheDaemonsEnvironment", "/usr/bin/env", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the program /usr/bin/env is not the installed host {root}/VynServices"},
    {"AnotherCopyOfTheHostInARootDirectory", "{root}/other/VynServices", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the program {root}/other/VynServices is not the installed host {root}/VynServices"},
    {"AsRoot", "\"{root}/VynServices\"", "", vyn::ErrorAccessDenied,
     "only root registers a service to run as LocalSystem"},
    {"AsAnotherAccount", "\"{root}/VynServices\"", "firebird", vyn::ErrorAccessDenied,
     "only root registers a service to run as firebird"},
    {"InADirectoryTheMemberMayWrite", "{root}/members/VynServices", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the directory {root}/members may be changed by others than root"},
    {"InARootDirectoryWithinTheMembersDirectory", "{root}/members/sub/VynServices", vyn::ServicesAccount,
     vyn::ErrorAccessDenied, "the directory {root}/members may be changed by others than root"},
    {"ThroughALinkInTheMembersDirectory", "{root}/members/link", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the directory {root}/members may be changed by others than root"},
    {"ThroughRootsLinkIntoTheMembersDirectory", "{root}/to-members", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the directory {root}/members may be changed by others than root"},
    {"AProgramTheGroupMayWrite", "{root}/group-writable", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "{root}/group-writable may be changed by others than root"},
    {"AProgramTheMemberOwns", "{root}/members-own", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "{root}/members-own may be changed by others than root"},
    {"AnInterpreterWithArguments", "/bin/sh -c \"id > /tmp/owned\"", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "a service registered by others than root runs one program without arguments, not {command}"},
    {"TheTrustedHostWithArguments", "\"{root}/VynServices\" /BACKUP", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "a service registered by others than root runs one program without arguments, not {command}"},
    {"ARelativePath", "VynServices", vyn::ServicesAccount, vyn::ErrorAccessDenied,
     "the program VynServices is not named by its absolute path"},
};

class RegistrationRightsTest : public ServiceManagerFixture {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        member_ = memberAccount();
        // Not below the temporary directory, which everybody may write.
        std::string pattern = "/var/lib/vyn-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        const std::string members = root_ + "/members";
        const std::string sub = members + "/sub";
        const std::string other = root_ + "/other";
        ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(members.c_str(), 0755), 0);
        ASSERT_EQ(::chown(members.c_str(), 0, *vyn::administratorsGroupId()), 0);
        ASSERT_EQ(::chmod(members.c_str(), 02775), 0);
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        for (const std::string& copy : {root_ + "/VynServices", other + "/VynServices", members + "/VynServices",
                                        sub + "/VynServices", root_ + "/group-writable", root_ + "/members-own"})
            ASSERT_TRUE(QFile::copy(VYN_SERVICES_EXE, QString::fromStdString(copy))) << copy;
        ASSERT_EQ(::chown((root_ + "/group-writable").c_str(), 0, *vyn::administratorsGroupId()), 0);
        ASSERT_EQ(::chmod((root_ + "/group-writable").c_str(), 0775), 0);
        ASSERT_EQ(::chown((root_ + "/members-own").c_str(), member_.uid, member_.gid), 0);
        ASSERT_EQ(::symlink((root_ + "/VynServices").c_str(), (members + "/link").c_str()), 0);
        ASSERT_EQ(::symlink("members/VynServices", (root_ + "/to-members").c_str()), 0);
        ASSERT_EQ(::symlink("VynServices", (root_ + "/host-link").c_str()), 0);
        stopDaemon();
        startDaemon({"--host", QString::fromStdString(root_ + "/VynServices")});
    }
    void TearDown() override
    {
        ServiceManagerFixture::TearDown();
        std::filesystem::remove_all(root_);
    }

    std::string expand(std::string text, const std::string& command = "") const
    {
        for (size_t at; (at = text.find("{root}")) != std::string::npos;)
            text.replace(at, 6, root_);
        if (const size_t at = text.find("{command}"); at != std::string::npos)
            text.replace(at, 9, command);
        return text;
    }

    // Registers the service from a process of the member's, through the client library; the
    // code it got.
    std::uint32_t registerAsMember(const std::string& name, const std::string& command, const std::string& account)
    {
        AccountChild child(member_, [&](int channel) {
            const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerCreateService);
            const bool created =
                manager && vyn::createService(manager, name, name, vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                                              vyn::ServiceDemandStart, vyn::ServiceErrorNormal, command, account);
            vyn::writeAll(channel,
                          std::to_string(created ? std::uint32_t(vyn::ErrorSuccess) : vyn::getLastError()) + "\n");
        });
        const std::string report = child.report(10000);
        return report.empty() ? std::uint32_t(vyn::ErrorRpcServerUnavailable) : std::uint32_t(std::stoul(report));
    }

    TestAccount member_;
    std::string root_;
};

class RegistrationRightsCasesTest : public RegistrationRightsTest,
                                    public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationRightsCasesTest, OnlyTheInstalledHostAloneAsTheServicesAccount)
{
    const RegistrationCase& registration = GetParam();
    const std::string command = expand(registration.command);
    EXPECT_EQ(registerAsMember("Registered", command, registration.account), registration.result);

    const ProgramResult queried = run({VYNSCM_EXE, "query", "Registered"});
    if (registration.result == vyn::ErrorSuccess) {
        EXPECT_EQ(queried.exitCode, 0);
        EXPECT_NE(queried.out.find("BINARY_PATH_NAME: " + command + "\n"), std::string::npos) << queried.out;
        EXPECT_NE(queried.out.find(std::string("SERVICE_START_NAME: ") + vyn::ServicesAccount + "\n"),
                  std::string::npos)
            << queried.out;
        EXPECT_EQ(daemonErrors(), "");
    } else {
        EXPECT_EQ(queried.exitCode, 2) << "registered: " << queried.out;
        EXPECT_EQ(daemonErrors(), "vynscm: refused to register Registered for user " + std::to_string(member_.uid) +
                                      ": " + expand(registration.reason, command) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Members, RegistrationRightsCasesTest, ::testing::ValuesIn(RegistrationCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

// Without --host, the installed host is VynServices beside the daemon's program, as the package
// installs them; a member's registration of anything else is refused, root's is not.
TEST_F(RegistrationRightsTest, TheInstalledHostIsTheOneBesideTheDaemonsProgram)
{
    const std::string daemon = root_ + "/vynscm";
    ASSERT_TRUE(QFile::copy(VYNSCM_EXE, QString::fromStdString(daemon)));
    stopDaemon();
    startDaemon({}, 0, daemon);
    EXPECT_EQ(registerAsMember("Beside", "\"" + root_ + "/VynServices\"", vyn::ServicesAccount), vyn::ErrorSuccess);
    EXPECT_EQ(registerAsMember("Elsewhere", root_ + "/other/VynServices", vyn::ServicesAccount),
              vyn::ErrorAccessDenied);
    EXPECT_EQ(daemonErrors(), "vynscm: refused to register Elsewhere for user " + std::to_string(member_.uid) +
                                  ": the program " + root_ + "/other/VynServices is not the installed host " + root_ +
                                  "/VynServices\n");
    createService("ByRoot", "/usr/bin/env", vyn::ServicesAccount);

    // With no host where the daemon looks, members register nothing.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(root_ + "/VynServices")));
    EXPECT_EQ(registerAsMember("Missing", root_ + "/other/VynServices", vyn::ServicesAccount), vyn::ErrorAccessDenied);
    EXPECT_NE(daemonErrors().find("refused to register Missing for user " + std::to_string(member_.uid) +
                                  ": the installed host " + root_ + "/VynServices: No such file or directory\n"),
              std::string::npos)
        << daemonErrors();
}

}  // namespace
