// The SMTP dialogue of the alert mail against a scripted peer: the replies that a real
// server does not give on request, and the exact bytes of one whole dialogue.
#include "core/guard/AlertMail.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "tests/core/guard/PinnedTimeZone.h"
#include "tests/core/guard/ScriptedSmtpServer.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace vyn;

namespace {

using Commands = std::vector<std::string>;

const Commands WholeDialogue = {"EHLO", "RSET", "MAIL", "RCPT", "DATA", ".", "QUIT"};
constexpr int ShortReplyTimeoutMs = 300;

enum class Outcome { Returns, Raises };

struct DialogueCase {
    const char* name;
    std::function<void(SmtpScript&)> script;
    Outcome outcome;
    Commands commands;      // what the client must send, in order
    int dataBlocks;         // data sections the peer received, each ended by "."
    const char* errorPart;  // a part of the raised message
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

const std::string Pipelining = "250-scripted.test\r\n250-PIPELINING\r\n250 8BITMIME";

const DialogueCase Cases[] = {
    {"AllAccepted", [](SmtpScript&) {}, Outcome::Returns, WholeDialogue, 1, ""},
    {"MultiLineGreeting", [](SmtpScript& s) { s.greeting = "220-scripted.test\r\n220 ready"; }, Outcome::Returns,
     WholeDialogue, 1, ""},
    {"EhloRefusedThenHelo",
     [](SmtpScript& s) { s.replies["EHLO"] = "500 command unrecognized"; },
     Outcome::Returns,
     {"EHLO", "HELO", "RSET", "MAIL", "RCPT", "DATA", ".", "QUIT"},
     1,
     ""},
    {"HeloRefused",
     [](SmtpScript& s) {
         s.replies["EHLO"] = "500 command unrecognized";
         s.replies["HELO"] = "501 who are you";
     },
     Outcome::Raises,
     {"EHLO", "HELO", "QUIT"},
     0,
     "refused the greeting: 501 who are you"},
    {"Greeting554",
     [](SmtpScript& s) { s.greeting = "554 no service here"; },
     Outcome::Raises,
     {"QUIT"},
     0,
     "refused the connection: 554 no service here"},
    {"SenderRefused",
     [](SmtpScript& s) { s.replies["MAIL"] = "553 sender not allowed"; },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "QUIT"},
     0,
     ""},
    {"Recipient550",
     [](SmtpScript& s) { s.replies["RCPT"] = "550 no such user"; },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT", "QUIT"},
     0,
     ""},
    {"Recipient251", [](SmtpScript& s) { s.replies["RCPT"] = "251 user not local; will forward"; }, Outcome::Returns,
     WholeDialogue, 1, ""},
    {"Data451",
     [](SmtpScript& s) { s.replies["DATA"] = "451 try again later"; },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"},
     0,
     ""},
    {"MessageRefused", [](SmtpScript& s) { s.replies["."] = "554 rejected as spam"; }, Outcome::Returns, WholeDialogue,
     1, ""},
    {"Quit500", [](SmtpScript& s) { s.replies["QUIT"] = "500 not now"; }, Outcome::Raises, WholeDialogue, 1,
     "refused QUIT: 500 not now"},
    {"PipeliningAllAccepted",
     [](SmtpScript& s) {
         s.replies["EHLO"] = Pipelining;
         s.holdRepliesUntilData = true;
     },
     Outcome::Returns, WholeDialogue, 1, ""},
    {"PipeliningSenderRefused",
     [](SmtpScript& s) {
         s.replies["EHLO"] = Pipelining;
         s.holdRepliesUntilData = true;
         s.replies["MAIL"] = "553 sender not allowed";
         s.replies["."] = "554 no valid recipients";
     },
     Outcome::Returns, WholeDialogue, 1, ""},
    {"PipeliningRecipientRefusedAndDataRefused",
     [](SmtpScript& s) {
         s.replies["EHLO"] = Pipelining;
         s.holdRepliesUntilData = true;
         s.replies["RCPT"] = "550 no such user";
         s.replies["DATA"] = "554 no valid recipients";
     },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT", "DATA", "QUIT"},
     0,
     ""},
    {"Greeting421ClosesWithoutQuit",
     [](SmtpScript& s) { s.greeting = "421 too busy"; },
     Outcome::Raises,
     {},
     0,
     "refused the connection: 421 too busy"},
    {"PipeliningServerClosing",
     [](SmtpScript& s) {
         s.replies["EHLO"] = Pipelining;
         s.holdRepliesUntilData = true;
         s.replies["MAIL"] = "421 shutting down";
         s.hangUpAfter = "DATA";
     },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT", "DATA"},
     0,
     ""},
    {"HangUpAfterRecipientRefused",
     [](SmtpScript& s) {
         s.replies["RCPT"] = "421 closing";
         s.hangUpAfter = "RCPT";
     },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT"},
     0,
     ""},
    {"SilentServer", [](SmtpScript& s) { s.greeting.clear(); }, Outcome::Raises, {}, 0, "did not reply within 300 ms"},
    {"SilentAfterData",
     [](SmtpScript& s) { s.replies["DATA"].clear(); },
     Outcome::Returns,
     {"EHLO", "RSET", "MAIL", "RCPT", "DATA"},
     0,
     ""},
    {"SilentAfterQuit", [](SmtpScript& s) { s.replies["QUIT"].clear(); }, Outcome::Raises, WholeDialogue, 1,
     "did not reply within 300 ms"},
};

class AlertMailDialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(AlertMailDialogue, SendsWhatTheRepliesCallForAndEndsAsTheyRequire)
{
    const DialogueCase& c = GetParam();
    SmtpScript script;
    c.script(script);
    ScriptedSmtpServer server(script);
    AlertMailer mailer;
    mailer.IdSMTP1.setReplyTimeout(ShortReplyTimeoutMs);

    std::optional<std::string> raised;
    try {
        mailer.SendMail("127.0.0.1:" + std::to_string(server.port()), "admin@example.org", "Backup is wrong!!!",
                        "05.03.2024 01:00:07");
    } catch (const vyn::Error& error) {
        raised = error.what();
    }
    server.finish();

    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.commands(), c.commands) << server.received();
    EXPECT_EQ(static_cast<int>(server.messages().size()), c.dataBlocks);
    if (c.outcome == Outcome::Raises) {
        ASSERT_TRUE(raised.has_value());
        EXPECT_NE(raised->find(c.errorPart), std::string::npos) << *raised;
    } else {
        EXPECT_FALSE(raised.has_value()) << *raised;
    }
    EXPECT_FALSE(mailer.Msg.textPart.has_value());
    EXPECT_FALSE(mailer.IdSMTP1.connected());
    EXPECT_EQ(server.received().find("AUTH"), std::string::npos);
    EXPECT_EQ(server.received().find("STARTTLS"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Replies, AlertMailDialogue, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<DialogueCase>& info) { return info.param.name; });

TEST(AlertMailDialogue, PipeliningRefusalAnswersTheDataPromptWithTheEndLineAlone)
{
    SmtpScript script;
    script.replies["EHLO"] = Pipelining;
    script.holdRepliesUntilData = true;
    script.replies["MAIL"] = "553 sender not allowed";
    script.replies["."] = "554 no valid recipients";
    ScriptedSmtpServer server(script);
    AlertMailer mailer;
    mailer.IdSMTP1.setReplyTimeout(ShortReplyTimeoutMs);
    mailer.SendMail("127.0.0.1:" + std::to_string(server.port()), "admin@example.org", "Backup is wrong!!!", "x");
    server.finish();

    const std::string afterEhlo = server.received().substr(server.received().find("\r\n") + 2);
    EXPECT_EQ(afterEhlo,
              "RSET\r\nMAIL FROM: <vynguard@localhost>\r\nRCPT TO:<admin@example.org>\r\nDATA\r\n.\r\nQUIT\r\n");
}

std::string machineHostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST(AlertMailDialogue, WholeDialogueIsExactlyTheExpectedBytes)
{
    // The local offset of the Date line comes from the process's time zone.
    PinnedTimeZone zone("XYZ-05:30");  // POSIX form of UTC+05:30
    vyn::VirtualTime time(QDateTime(QDate(2024, 3, 5), QTime(1, 0, 7)));
    ScriptedSmtpServer server(SmtpScript{});
    AlertMailer mailer;
    mailer.SendMail("127.0.0.1:" + std::to_string(server.port()), "admin@example.org", "Backup is wrong!!!",
                    "05.03.2024 01:00:07");
    server.finish();

    EXPECT_EQ(server.received(), "EHLO " + machineHostName() +
                                     "\r\n"
                                     "RSET\r\n"
                                     "MAIL FROM: <vynguard@localhost>\r\n"
                                     "RCPT TO:<admin@example.org>\r\n"
                                     "DATA\r\n"
                                     "From: \"vynguard@localhost\" <vynguard@localhost>\r\n"
                                     "Subject: Backup is wrong!!!\r\n"
                                     "To: admin@example.org\r\n"
                                     "MIME-Version: 1.0\r\n"
                                     "Date: Tue, 5 Mar 2024 01:00:07 +0530\r\n"
                                     "Content-Type: text/plain;\r\n"
                                     "Content-Transfer-Encoding: 8bit\r\n"
                                     "\r\n"
                                     "05.03.2024 01:00:07\r\n"
                                     "\r\n"
                                     ".\r\n"
                                     "QUIT\r\n");
}

TEST(AlertMailDialogue, BodyLinesBeginningWithADotAreDoubledOnTheWire)
{
    ScriptedSmtpServer server(SmtpScript{});
    AlertMailer mailer;
    mailer.SendMail("127.0.0.1:" + std::to_string(server.port()), "admin@example.org", "Backup is wrong!!!",
                    ".\n.. and more");
    server.finish();

    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_TRUE(server.messages()[0].ends_with("\r\n\r\n..\r\n... and more\r\n\r\n")) << server.messages()[0];
}

TEST(AlertMailDialogue, NothingListeningRaises)
{
    AlertMailer mailer;
    const unsigned short port = unusedLoopbackPort();
    try {
        mailer.SendMail("127.0.0.1:" + std::to_string(port), "admin@example.org", "Backup is wrong!!!", "x");
        FAIL() << "no error raised";
    } catch (const vyn::Error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("Unable to connect to the mail server 127.0.0.1 port " + std::to_string(port)),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(mailer.Msg.textPart.has_value());
}

struct UnsentCase {
    const char* name;
    std::string host;  // "@" stands for the scripted server's address
    std::string recipient;
    bool raises;
};

void PrintTo(const UnsentCase& c, std::ostream* os) { *os << c.name; }

class AlertMailNotSent : public testing::TestWithParam<UnsentCase> {};

TEST_P(AlertMailNotSent, NoConnectionIsMade)
{
    const UnsentCase& c = GetParam();
    ScriptedSmtpServer server(SmtpScript{});
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    std::string host = c.host;
    if (const size_t at = host.find('@'); at != std::string::npos)
        host.replace(at, 1, address);
    AlertMailer mailer;
    bool raised = false;
    try {
        mailer.SendMail(host, c.recipient, "Backup is wrong!!!", "x");
    } catch (const vyn::Error& error) {
        raised = true;
        EXPECT_EQ(std::string(error.what()).find("DATA"), std::string::npos) << "echoes the injected text";
    }
    server.finish();
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(mailer.Msg.textPart.has_value());
}

INSTANTIATE_TEST_SUITE_P(Settings, AlertMailNotSent,
                         testing::Values(UnsentCase{"EmptyHost", "", "admin@example.org", false},
                                         UnsentCase{"EmptyRecipient", "@", "", false},
                                         UnsentCase{"RecipientWithCrLf", "@", "admin@example.org>\r\nDATA", true},
                                         UnsentCase{"RecipientWithLf", "@", "admin@example.org\nDATA", true},
                                         UnsentCase{"RecipientWithCr", "@", "admin@example.org\rDATA", true},
                                         UnsentCase{"HostWithCrLf", "@\r\nDATA", "admin@example.org", true},
                                         UnsentCase{"HostWithBadPort", "127.0.0.1:smtp", "admin@example.org", true}),
                         [](const testing::TestParamInfo<UnsentCase>& info) { return info.param.name; });

}  // namespace
