// A file above 4 GiB: 64-bit sizes in the headers and positions in the encoder. Slow (about a
// minute); labelled "slow" so quick runs can leave it out with `ctest -LE slow`.

#include "packer/format/ArchiveIndex.h"
#include "tests/packer/PiarTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace piartest;

TEST(LargeFile, Over4GiBRoundTripsThroughBsdtar)
{
    ScratchDir dir;
    const std::string file = dir.file("huge.fbk");
    const std::uint64_t size = 4400000000ull;  // 4.1 GiB
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // Sparse zeros with distinct data around the 2 GiB and 4 GiB marks and at both ends.
    const std::uint64_t offsets[] = {0, 2147483000ull, 4294966000ull, size - 700000};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        const std::string block = randomBytes(700000, i + 1, i == 2 ? 256 : 16);
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(offsets[i])),
                  static_cast<ssize_t>(block.size()));
    }
    ::close(fd);

    const std::string archive = dir.file("huge.rar");
    const auto added = run({piarPath(), "a", "-m1", archive, "huge.fbk"}, dir.path());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const auto index = piar::ArchiveIndex::read(archive);
    ASSERT_EQ(index.entries.size(), 1u);
    EXPECT_EQ(index.entries[0].unpackedSize, size);

    const auto compared = run({"sh", "-c", "bsdtar -xOf \"$0\" | cmp - \"$1\"", archive, file});
    EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
}
