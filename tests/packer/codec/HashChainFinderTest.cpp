// The fast levels' hash-chain finder on its own: every match it reports is really there, also
// when a position is searched a second time, which the finder allows (its chains pass over the
// position's own entry).

#include "packer/codec/match/HashChainFinder.h"

#include "tests/packer/codec/CodecTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(HashChainFinder, ReportsOnlyMatchesThatAreThereWhenAPositionIsSearchedAgain)
{
    for (const auto& kind : codectest::kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string input = kind.make(64 << 10);
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
        piar::HashChainFinder finder(17, 32, 128);
        finder.reset(data, input.size());
        for (std::size_t pos = 0; pos + 4 <= input.size(); ++pos) {
            const auto maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(input.size() - pos, 4097));
            for (int look = 0; look < 2; ++look) {
                const piar::Match m = finder.find(pos, maxLength);
                if (m.length == 0)
                    continue;
                ASSERT_GE(m.distance, 1u) << "at " << pos << ", look " << look;
                ASSERT_LE(m.distance, pos) << "at " << pos << ", look " << look;
                ASSERT_EQ(std::memcmp(data + pos, data + pos - m.distance, m.length), 0)
                    << "at " << pos << ", look " << look;
            }
        }
    }
}

}  // namespace
