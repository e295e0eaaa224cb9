// The long-repeat pass on its own: a run of one byte or of a short period inside other data is
// reported whole as a repeat at its period, which the content-defined sampling alone can miss
// (a rolling hash over a run takes as few values as the period).

#include "packer/codec/match/LongRangeMatcher.h"

#include "tests/packer/PiarTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(LongRangeMatcher, ReportsARunAsARepeatAtItsPeriod)
{
    struct Case {
        const char* name;
        std::string unit;  // repeated to make the run
        std::size_t runLength;
    };
    const Case cases[] = {
        {"one byte", "a", 5000},
        {"a period of three", "xyz", 999},
        {"a period of eight", "ABCDEFGH", 4000},
        {"zeros, longer than the grower's steps", std::string(1, '\0'), 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = piartest::randomBytes(4321, 7), after = piartest::randomBytes(3000, 8);
        std::string run;
        while (run.size() < c.runLength)
            run += c.unit;
        run.resize(c.runLength);
        const std::string input = before + run + after;
        std::vector<piar::LongMatch> found;
        piar::LongRangeMatcher(1 << 20).scan(reinterpret_cast<const std::uint8_t*>(input.data()), 0, 0, input.size(), 0,
                                             found);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].distance, c.unit.size());
        EXPECT_EQ(found[0].pos, before.size() + c.unit.size());
        EXPECT_EQ(found[0].length, c.runLength - c.unit.size());
    }
}

TEST(LongRangeMatcher, FindsNothingInRandomBytes)
{
    const std::string input = piartest::randomBytes(1 << 20, 11);
    std::vector<piar::LongMatch> found;
    piar::LongRangeMatcher(1 << 20).scan(reinterpret_cast<const std::uint8_t*>(input.data()), 0, 0, input.size(), 0,
                                         found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
