// piar's CRC32 (folded with carry-less multiplication where the processor has it) gives zlib's
// value for every length, alignment and starting value: every header and entry check rests on it.

#include "packer/base/Crc32.h"
#include "tests/packer/PiarTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

TEST(Crc32, IsZlibsAtEveryLengthAlignmentAndStart)
{
    const std::string data = piartest::randomBytes((1 << 20) + 64, 11);
    const auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 4095, 4096, 65537, 1 << 20})
        for (std::size_t offset = 0; offset < 4; ++offset)
            for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                const auto expected =
                    static_cast<std::uint32_t>(::crc32(start, bytes + offset, static_cast<uInt>(size)));
                ASSERT_EQ(piar::crc32Update(start, bytes + offset, size), expected)
                    << "size " << size << " offset " << offset << " start " << start;
            }
    // Piece by piece, cut anywhere, the same as at once.
    std::uint32_t crc = 0;
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 997 + 1)
        crc = piar::crc32Update(crc, bytes + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, piar::crc32Of(bytes, data.size()));
}
