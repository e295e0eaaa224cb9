// The mail host setting: a host, optionally with the port of a server off port 25.
#include "core/guard/MailHostSetting.h"

#include "platform/Error.h"

#include <gtest/gtest.h>

using namespace vyn;

namespace {

struct HostCase {
    const char* setting;
    const char* host;  // nullptr: the setting is refused
    unsigned port;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class MailHost : public testing::TestWithParam<HostCase> {};

TEST_P(MailHost, SplitsIntoHostAndPort)
{
    const HostCase& c = GetParam();
    if (!c.host) {
        EXPECT_THROW(parseMailHost(c.setting), vyn::Error);
        return;
    }
    const MailServerAddress address = parseMailHost(c.setting);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Settings, MailHost,
                         testing::Values(HostCase{"mail.example.org", "mail.example.org", 25},
                                         HostCase{"mail.example.org:2525", "mail.example.org", 2525},
                                         HostCase{"10.0.0.5:587", "10.0.0.5", 587}, HostCase{"fe80::1", "fe80::1", 25},
                                         HostCase{"[::1]", "::1", 25}, HostCase{"[::1]:2525", "::1", 2525},
                                         HostCase{"mail.example.org:", nullptr, 0},
                                         HostCase{"mail.example.org:0", nullptr, 0},
                                         HostCase{"mail.example.org:65536", nullptr, 0},
                                         HostCase{"mail.example.org:25x", nullptr, 0}, HostCase{"[::1", nullptr, 0},
                                         HostCase{"[::1]x", nullptr, 0}));

}  // namespace
