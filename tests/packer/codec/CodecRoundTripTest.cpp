// Every kind of input at every level, cut into many small stretches, decodes byte for byte
// through bsdtar and unar: stretch borders (where a parser starts without knowing the repeat
// list), window borders and long repeats found ahead of the parse.

#include "tests/packer/PiarTestSupport.h"
#include "tests/packer/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace piartest;

namespace {

void expectBothReadersDecode(const std::string& archive, const std::string& expected)
{
    ScratchDir dir;
    writeAll(dir.file("a.rar"), archive);
    ASSERT_EQ(bsdtarExtract(dir.file("a.rar"), dir.file("b")), 0);
    EXPECT_TRUE(readAll(dir.file("b/data")) == expected) << "bsdtar";
    ASSERT_EQ(unarExtract(dir.file("a.rar"), dir.file("u")), 0);
    EXPECT_TRUE(readAll(dir.file("u/data")) == expected) << "unar";
}

class KindAndLevel : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(KindAndLevel, DecodesThroughBothReaders)
{
    const auto& kind = codectest::kinds()[std::get<0>(GetParam())];
    const int level = std::get<1>(GetParam());
    const std::string input = kind.make(600000);
    const piar::CodecSettings settings = codectest::smallStretches(level, 96 << 10);
    const auto compressed = codectest::compress(settings, 2, input);
    expectBothReadersDecode(codectest::archiveOf(compressed, input, settings.dictionary), input);
}

INSTANTIATE_TEST_SUITE_P(All, KindAndLevel,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(codectest::kinds().size())),
                                            ::testing::Range(1, 6)),
                         [](const auto& info) {
                             return std::string(codectest::kinds()[std::get<0>(info.param)].name) + "_m" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A file just over the dictionary, read in rounds of a few 64 KiB stretches: the buffer slides and the hash
// chains' windows wrap, and the data repeats at exactly the farthest distance (the dictionary
// minus one). (Debian's unar misreads files longer than a dictionary of 128 or 256 KiB, which
// piar never writes: its dictionary covers the file up to the level's, 16 MiB or more.)
class WindowEdge : public ::testing::TestWithParam<int> {};

TEST_P(WindowEdge, MatchAtTheFarthestDistanceDecodes)
{
    const std::size_t window = 1 << 20;
    std::string input = randomBytes(window + 6000, 21);
    for (std::size_t i = window - 1; i < input.size(); ++i)
        input[i] = input[i - (window - 1)];
    piar::CodecSettings settings = codectest::smallStretches(GetParam(), 64 << 10);
    settings.dictionary = window;
    const auto compressed = codectest::compress(settings, 2, input);
    EXPECT_LT(compressed.size(), input.size() - 4000) << "the repeat was not found";
    expectBothReadersDecode(codectest::archiveOf(compressed, input, window), input);
}

INSTANTIATE_TEST_SUITE_P(Levels, WindowEdge, ::testing::Range(1, 6));

}  // namespace
