// A cheap guard against losing compression: a small fixed input of each kind at levels 1, 3 and
// 5, with the real level settings (the dictionary cut to the input, as for a file that small),
// must compress to its recorded size within a tolerance. A change that makes any of them larger
// fails here in the normal test run; one that makes them clearly smaller asks for the record to
// be brought down, so the records keep following the codec. The benchmark (bench/) measures
// the real data kinds.

#include "packer/codec/CodecSettings.h"
#include "tests/packer/codec/CodecTestSupport.h"

#include <gtest/gtest.h>
#include <map>

namespace {

constexpr std::size_t inputSize = 256 << 10;
constexpr double worseBy = 1.01;   // larger than the record by more than this fails
constexpr double betterBy = 0.97;  // smaller than this asks for a new record

constexpr std::size_t slack = 16;  // bytes either way, for the kinds that shrink to almost nothing

// Compressed sizes of kinds()[k].make(inputSize) per level.
const std::map<std::string, std::map<int, std::size_t>> recorded = {
    {"OneByte", {{1, 39}, {3, 39}, {5, 49}}},
    {"Xyz", {{1, 41}, {3, 41}, {5, 51}}},
    {"AlternatingRecords", {{1, 178}, {3, 172}, {5, 176}}},
    {"Records", {{1, 114176}, {3, 103982}, {5, 97289}}},
    {"Random", {{1, 262300}, {3, 262300}, {5, 262300}}},
    {"Text", {{1, 57463}, {3, 49175}, {5, 42705}}},
    {"Sparse", {{1, 18699}, {3, 15870}, {5, 15502}}},
    {"NeighbourRows", {{1, 6309}, {3, 6159}, {5, 6106}}},
    {"FarRepeats", {{1, 262300}, {3, 262300}, {5, 262300}}},
    {"RunsAndPeriods", {{1, 7906}, {3, 7780}, {5, 7650}}},
    {"ShortMatches", {{1, 230526}, {3, 228498}, {5, 165012}}},
};

class Ratio : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Ratio, StaysAtItsRecordedSize)
{
    const auto& kind = codectest::kinds()[std::get<0>(GetParam())];
    const int level = std::get<1>(GetParam());
    const piar::CodecSettings settings = piar::CodecSettings::forInput(level, inputSize, inputSize);
    const std::size_t size = codectest::compress(settings, 2, kind.make(inputSize)).size();
    const auto record = recorded.find(kind.name);
    ASSERT_NE(record, recorded.end()) << "no record for " << kind.name << ": " << size;
    const std::size_t expected = record->second.at(level);
    EXPECT_LE(size, expected * worseBy + slack)
        << kind.name << " -m" << level << ": " << size << " bytes, recorded " << expected;
    EXPECT_GE(size + slack, expected * betterBy) << kind.name << " -m" << level << ": " << size
                                                 << " bytes, clearly below the record " << expected << ": record it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ratio,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(codectest::kinds().size())),
                                            ::testing::Values(1, 3, 5)),
                         [](const auto& info) {
                             return std::string(codectest::kinds()[std::get<0>(info.param)].name) + "_m" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
