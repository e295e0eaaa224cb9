// Who administers the service manager: root and the members of the administrators' group, told
// by the credentials the kernel keeps for the peer's socket. Each request goes out raw from a
// child as user nobody, as a hostile user would send it, past the client library's own checks.
#include "scm/Caller.h"

#include "platform/Administrators.h"
#include "scm/client/ServiceTypes.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/ServiceManagerFixture.h"

#include <string>
#include <vector>

namespace {

struct Identity {
    const char* name;
    // nobody's primary group is the administrators' group.
    bool primaryMember;
    // The administrators' group is among nobody's supplementary groups.
    bool supplementaryMember;
};

void PrintTo(const Identity& identity, std::ostream* out) { *out << identity.name; }

// An answer's kind: "OK", "STATUS", or "ERR" with its code.
std::string outcome(const std::string& answer)
{
    const std::vector<std::string> fields = vyn::decodeLine(answer);
    if (fields.empty())
        return "none";
    return fields[0] == "ERR" && fields.size() > 1 ? "ERR " + fields[1] : fields[0];
}

const Identity Identities[] = {
    {"NotAMember", false, false},
    {"SupplementaryMember", false, true},
    {"PrimaryGroupMember", true, false},
};

class ServiceManagerAdministratorsTest : public ServiceManagerFixture, public ::testing::WithParamInterface<Identity> {
protected:
    void SetUp() override
    {
        // The install script creates the group; a test machine may not have it yet.
        if (!vyn::administratorsGroupId()) {
            ASSERT_EQ(QProcess::execute("groupadd", {"-f", vyn::AdministratorsGroup}), 0);
        }
        ServiceManagerFixture::SetUp();
        // The one program that members may register, which the requests below register.
        stopDaemon();
        startDaemon({"--host", "/bin/true"});
        createService("TickA", "\"" + tickHost_ + "\" --log " + dir_ + "ticks.log");
    }

    bool registered(const QString& name) { return run({VYNSCM_EXE, "query", name}).exitCode == 0; }
};

TEST_P(ServiceManagerAdministratorsTest, MembersMayDoWhatRootMayOthersOnlyLook)
{
    const Identity& identity = GetParam();
    const bool administers = identity.primaryMember || identity.supplementaryMember;
    const gid_t administrators = *vyn::administratorsGroupId();
    const std::string socketPath = dir_ + "scm.sock";
    NobodyChild child(
        [&](int channel) {
            const vyn::FileDescriptor connection = connectToDaemon(socketPath);
            std::string answers;
            for (const std::vector<std::string>& request : std::vector<std::vector<std::string>>{
                     {"OPEN_MANAGER", std::to_string(vyn::ScManagerAllAccess)},
                     {"OPEN_SERVICE", "TickA", std::to_string(vyn::ServiceAllAccess)},
                     {"CREATE", "Registered", "", std::to_string(vyn::ServiceWin32ShareProcess),
                      std::to_string(vyn::ServiceDemandStart), std::to_string(vyn::ServiceErrorNormal), "/bin/true",
                      vyn::ServicesAccount},
                     {"START", "TickA"},
                     {"CONTROL", "TickA", std::to_string(vyn::ServiceControlInterrogate)},
                     {"DELETE", "TickA"},
                     {"QUERY", "TickA"},
                 })
                answers += outcome(ask(connection.get(), request)) + "|";
            vyn::writeAll(channel, answers + "\n");
        },
        identity.primaryMember ? administrators : NoGroup,
        identity.supplementaryMember ? std::vector<gid_t>{administrators} : std::vector<gid_t>{});

    // An administrator's every request is done (the service, deleted while it runs, goes when it
    // stops). Anybody else may look, which is to query and interrogate (a stopped service: 1062),
    // and is refused the rest.
    EXPECT_EQ(child.report(30000),
              administers ? "OK|OK|OK|OK|STATUS|OK|STATUS|" : "ERR 5|ERR 5|ERR 5|ERR 5|ERR 1062|ERR 5|STATUS|");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_TRUE(waitForState("TickA", administers ? vyn::ServiceRunning : vyn::ServiceStopped));
    EXPECT_EQ(registered("Registered"), administers);
}

INSTANTIATE_TEST_SUITE_P(Peers, ServiceManagerAdministratorsTest, ::testing::ValuesIn(Identities),
                         [](const ::testing::TestParamInfo<Identity>& info) { return info.param.name; });

}  // namespace
