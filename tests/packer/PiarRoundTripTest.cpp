// Every archive piar writes, at every method, must extract byte for byte through bsdtar and unar,
// two RAR 5.0 readers written independently of each other.

#include "tests/packer/PiarTestSupport.h"
#include "tests/support/FirebirdServer.h"

#include <functional>
#include <gtest/gtest.h>

using namespace piartest;

namespace {

struct Input {
    const char* name;
    std::function<std::string()> make;
};

std::string distantRepeats()
{
    // A 5 MiB random unit twice, far beyond the hash chains' windows of -m1 to -m3 (found by the
    // long-range matcher) and the binary trees' of -m4 (a stretch apart), then a 600 KiB unit
    // repeated with a changed byte.
    const std::string far = randomBytes(5u << 20, 11);
    const std::string near = randomBytes(600u << 10, 12);
    std::string s = far + far + near + near + near;
    s[s.size() - 1000] ^= 0x55;
    return s;
}

std::string longRuns()
{
    std::string s(3u << 20, '\0');
    s += std::string(70000, 'a');
    for (int i = 0; i < 50000; ++i)
        s += "ab";
    s += randomBytes(5000, 3, 4);
    s += std::string(300000, '\xff');
    return s;
}

const Input inputs[] = {
    {"Empty", [] { return std::string(); }},
    {"OneByte", [] { return std::string("x"); }},
    {"TwoBytes", [] { return std::string("xx"); }},
    {"SmallText", [] { return multilingualText(1000, 1); }},
    {"JustBelowMinDictionary", [] { return recordStream(131071, 2); }},
    {"MinDictionary", [] { return recordStream(131072, 3); }},
    {"JustAboveMinDictionary", [] { return recordStream(131073, 4); }},
    // Ends just after the decoder's pause at half its 128 KiB window: older libarchive releases
    // misread an archive whose last block ends right at such a pause.
    {"JustOverHalfWindow", [] { return multilingualText(65600, 14); }},
    // Few repeats and a 16-symbol alphabet: nearly one literal symbol per byte, so these sizes
    // put the end of the data around the boundary of the first symbol blocks.
    {"BlockBoundaryMinus", [] { return randomBytes(65535, 5, 16); }},
    {"BlockBoundary", [] { return randomBytes(65536, 6, 16); }},
    {"BlockBoundaryPlus", [] { return randomBytes(65537, 7, 16); }},
    {"SeveralBlocks", [] { return randomBytes(3 * 65536 + 17, 8, 16); }},
    {"Random", [] { return randomBytes(1u << 20, 9); }},
    {"LongRuns", longRuns},
    {"Text", [] { return multilingualText(3u << 20, 10); }},
    {"Records", [] { return recordStream(6u << 20, 13); }},
    {"DistantRepeats", distantRepeats},
};

void expectRoundTrip(const std::string& sourceDir, const std::string& name, int method, const std::string& expected)
{
    ScratchDir work;
    const std::string archive = work.file("out.rar");
    const auto r = run({piarPath(), "a", "-m" + std::to_string(method), archive, name}, sourceDir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string extracted = work.file("x");
    ASSERT_EQ(bsdtarExtract(archive, extracted), 0);
    const std::string got = readAll(extracted + "/" + name);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "content differs after bsdtar";
    const std::string second = work.file("u");
    ASSERT_EQ(unarExtract(archive, second), 0);
    EXPECT_TRUE(readAll(second + "/" + name) == expected) << "content differs after unar";
    EXPECT_EQ(run({piarPath(), "t", archive}).exitCode, 0);
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RoundTrip, ExtractsByteForByteWithBsdtar)
{
    const Input& input = inputs[std::get<0>(GetParam())];
    const int method = std::get<1>(GetParam());
    ScratchDir src;
    const std::string data = input.make();
    writeAll(src.file("data.bin"), data);
    expectRoundTrip(src.path(), "data.bin", method, data);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(inputs))),
                                            ::testing::Range(0, 6)),
                         [](const auto& info) {
                             return std::string(inputs[std::get<0>(info.param)].name) + "_m" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A real database backup file, written by the local Firebird server.
TEST(RoundTripFirebirdBackup, ExtractsByteForByteWithBsdtar)
{
    testfb::ensureServerRuns();
    testfb::SharedDirectory directory;
    const std::string backupFile = directory.path("REAL.fbk");
    testfb::makeDatabase(directory.path("REAL.FDB"), 6, 21, 20, backupFile);
    const std::string data = readAll(backupFile);
    ASSERT_GT(data.size(), 1u << 20);
    for (int method : {0, 1, 3, 5}) {
        SCOPED_TRACE("-m" + std::to_string(method));
        expectRoundTrip(directory.path(""), "REAL.fbk", method, data);
    }
}

}  // namespace
