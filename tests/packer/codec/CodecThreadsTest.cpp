// The codec's output depends on the level only, never on the number of threads: stretches are
// parsed on any thread in any order and coded in order. Also built with ThreadSanitizer.

#include "tests/packer/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace {

class Threads : public ::testing::TestWithParam<int> {};

TEST_P(Threads, GiveTheSameOutputForAnyCount)
{
    std::string input;
    for (const auto& kind : codectest::kinds())
        input += kind.make(70000);
    // 64 KiB stretches: about ten of them, so every thread gets several.
    const piar::CodecSettings settings = codectest::smallStretches(GetParam(), 64 << 10);
    const auto one = codectest::compress(settings, 1, input);
    ASSERT_FALSE(one.empty());
    for (unsigned threads : {2u, 3u, 8u})
        EXPECT_TRUE(codectest::compress(settings, threads, input) == one) << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Levels, Threads, ::testing::Range(1, 6));

}  // namespace
