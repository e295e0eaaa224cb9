// Service names as every party takes them (scm/client/ServiceNames.h): ASCII letters, digits, "_"
// and "-", one name whatever the case of its letters. A spelling that another comparison would
// take for a registered name (a long s, which Unicode folds to "s") is no service's name: the
// daemon registers none, finds none by one, whether asked raw or through the client calls.
#include "scm/client/ServiceNames.h"

#include "scm/client/ServiceErrors.h"
#include "scm/client/ServiceManager.h"
#include "scm/client/ServiceManagerProtocol.h"
#include "tests/support/DaemonConnection.h"
#include "tests/support/ServiceManagerFixture.h"

#include <string>
#include <vector>

namespace {

struct NameCase {
    const char* name;
    std::string text;
    bool valid;
    // The same name as "VynServ".
    bool sameAsVynServ;
};

void PrintTo(const NameCase& name, std::ostream* out) { *out << name.name; }

const NameCase NameCases[] = {
    {"AsRegistered", "VynServ", true, true},
    {"InOtherCase", "vYNSERV", true, true},
    {"DigitsUnderscoreAndHyphen", "Vyn_Serv-2", true, false},
    {"Empty", "", false, false},
    {"WithABlank", "Vyn Serv", false, false},
    // U+017F, which Unicode's case folding makes "s".
    {"WithALongS",
     "Vyn\xC5\xBF"
     "erv",
     false, false},
    // U+0435, the Cyrillic letter that looks like "e".
    {"WithACyrillicE", "VynS\xD0\xB5rv", false, false},
    {"WithALineBreak", "VynServ\nvynscm: forged", false, false},
    {"WithASlash", "Vyn/Serv", false, false},
};

class ServiceNamesTest : public ServiceManagerFixture, public ::testing::WithParamInterface<NameCase> {
protected:
    void SetUp() override
    {
        ServiceManagerFixture::SetUp();
        createService("VynServ", "/bin/true");
    }
};

TEST_P(ServiceNamesTest, OneComparisonForTheDaemonAndTheClient)
{
    const NameCase& name = GetParam();
    EXPECT_EQ(vyn::isValidServiceName(name.text), name.valid);
    EXPECT_EQ(vyn::sameServiceName(name.text, "VynServ"), name.sameAsVynServ);
    EXPECT_EQ(vyn::sameServiceName("VynServ", name.text), name.sameAsVynServ);
    if (name.valid) {
        EXPECT_EQ(vyn::serviceNameKey(name.text) == "vynserv", name.sameAsVynServ);
    }

    // Raw, past the client library's own check.
    const vyn::FileDescriptor connection = connectToDaemon(dir_ + "scm.sock");
    const std::vector<std::string> query = vyn::decodeLine(ask(connection.get(), {"QUERY", name.text}));
    ASSERT_FALSE(query.empty());
    EXPECT_EQ(query[0] == "STATUS", name.sameAsVynServ) << query[0];
    if (!name.sameAsVynServ) {
        EXPECT_EQ(query, (std::vector<std::string>{"ERR", std::to_string(vyn::ErrorServiceDoesNotExist)}));
    }
    const std::string created =
        ask(connection.get(), {"CREATE", name.text, "", "32", "3", "1", "/bin/true", vyn::LocalSystemAccount});
    EXPECT_EQ(created, !name.valid          ? "ERR " + std::to_string(vyn::ErrorInvalidParameter)
                       : name.sameAsVynServ ? "ERR " + std::to_string(vyn::ErrorServiceExists)
                                            : "OK");

    // Through the client calls.
    const vyn::ScHandle manager = vyn::openSCManager("", vyn::ScManagerAllAccess);
    const vyn::ScHandle opened = vyn::openService(manager, name.text, vyn::ServiceQueryStatus);
    EXPECT_EQ(opened != nullptr, name.valid);
    if (!name.valid) {
        EXPECT_EQ(vyn::getLastError(), vyn::ErrorServiceDoesNotExist);
        EXPECT_EQ(vyn::createService(manager, name.text, "", vyn::ServiceAllAccess, vyn::ServiceWin32ShareProcess,
                                     vyn::ServiceDemandStart, vyn::ServiceErrorNormal, "/bin/true", ""),
                  nullptr);
        EXPECT_EQ(vyn::getLastError(), vyn::ErrorInvalidParameter);
    }
    EXPECT_EQ(run({VYNSCM_EXE, "list"}).out,
              name.valid && !name.sameAsVynServ ? name.text + " STOPPED\nVynServ STOPPED\n" : "VynServ STOPPED\n");
    EXPECT_EQ(daemonErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, ServiceNamesTest, ::testing::ValuesIn(NameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
