// The bytes of the services requests and the decoding of output replies, without a server.
#include "core/backup/internal/ServiceBuffers.h"

#include <gtest/gtest.h>

using namespace vyn;

using namespace std::string_literals;
using namespace vyn::servicebuffers;

TEST(ServiceBuffers, ServiceManagerNameIsTheTcpForm)
{
    EXPECT_EQ(serviceManagerName("db.example.org"), "db.example.org:service_mgr");
}

TEST(ServiceBuffers, AttachParametersCarryVersionUserAndPassword)
{
    EXPECT_EQ(attachParameters("SYSDBA", "masterkey"), "\x02\x02"
                                                       "\x1C\x06SYSDBA"
                                                       "\x1D\x09masterkey"s);
    EXPECT_EQ(attachParameters("", ""), "\x02\x02\x1C\x00\x1D\x00"s);
}

TEST(ServiceBuffers, AttachParametersTakeValuesUpTo255Bytes)
{
    const std::string longest(255, 'u');
    const std::optional<std::string> parameters = attachParameters(longest, "p");
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->substr(0, 4), "\x02\x02\x1C\xFF"s);
    EXPECT_EQ(parameters->substr(4 + 255), "\x1D\x01p"s);
}

TEST(ServiceBuffers, AttachParametersRefuseLongerValuesInsteadOfCuttingThem)
{
    const std::string tooLong(256, 'x');
    EXPECT_FALSE(attachParameters(tooLong, "p"));
    EXPECT_FALSE(attachParameters("SYSDBA", tooLong));
}

TEST(ServiceBuffers, BackupRequestIsVerboseWithoutOptions)
{
    EXPECT_EQ(backupRequest("/db/a.fdb", "/b/a.fbk"), "\x01"
                                                      "\x6A\x09\x00/db/a.fdb"
                                                      "\x6C\x00\x00\x00\x00"
                                                      "\x6B"
                                                      "\x05\x08\x00/b/a.fbk"s);
}

TEST(ServiceBuffers, BackupRequestLengthsAreLittleEndian)
{
    const std::string path(0x0123, 'd');
    const std::optional<std::string> request = backupRequest(path, "f");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->substr(0, 4), "\x01\x6A\x23\x01"s);
}

TEST(ServiceBuffers, BackupRequestRefusesWhatDoesNotFitItsLength)
{
    EXPECT_FALSE(backupRequest(std::string(65536, 'd'), "f"));
    EXPECT_FALSE(backupRequest("d", std::string(65536, 'f')));
    // Each path fits, the request as a whole does not.
    EXPECT_FALSE(backupRequest(std::string(40000, 'd'), std::string(40000, 'f')));
}

TEST(ServiceBuffers, LineQueryAsksForOneOutputLine) { EXPECT_EQ(lineQuery(), "\x3E"s); }

TEST(ServiceBuffers, LineReplyGivesTheLineText)
{
    std::string reply = "\x3E\x05\x00gbak:\x01"s;
    reply.resize(ReplyBufferSize, '\0');
    EXPECT_EQ(parseLineReply(reply), "gbak:");
}

TEST(ServiceBuffers, LineReplyOfLengthZeroIsTheEnd)
{
    std::string reply = "\x3E\x00\x00\x01"s;
    reply.resize(ReplyBufferSize, '\x7F');
    const std::optional<std::string_view> line = parseLineReply(reply);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->empty());
}

TEST(ServiceBuffers, LineReplyWithTwoByteLength)
{
    const std::string text(0x0102, 't');
    const std::string reply = "\x3E\x02\x01"s + text + "\x01"s;
    EXPECT_EQ(parseLineReply(reply), text);
}

TEST(ServiceBuffers, MalformedRepliesAreRefused)
{
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"empty", ""s},
        {"wrong item", "\x3F\x02\x00ok\x01"s},
        {"truncated item", "\x02"s},
        {"truncated length", "\x3E\x02"s},
        {"text shorter than its length", "\x3E\x09\x00gbak"s},
        {"missing end", "\x3E\x02\x00ok"s},
        {"other item after the text", "\x3E\x02\x00ok\x3E"s},
        {"end item missing after empty line", "\x3E\x00\x00\x00"s},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parseLineReply(c.reply)) << c.what;
}
