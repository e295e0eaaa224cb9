// What the block encoder relies on from every parser (codectest::checkParse), on every kind of
// input, at every level.

#include "tests/packer/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace {

class Contract : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Contract, HoldsForEveryStretch)
{
    const auto& kind = codectest::kinds()[std::get<0>(GetParam())];
    const std::string input = kind.make(500000);
    EXPECT_EQ(codectest::checkParse(codectest::smallStretches(std::get<1>(GetParam()), 128 << 10), input), "");
}

INSTANTIATE_TEST_SUITE_P(All, Contract,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(codectest::kinds().size())),
                                            ::testing::Range(1, 6)),
                         [](const auto& info) {
                             return std::string(codectest::kinds()[std::get<0>(info.param)].name) + "_m" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
