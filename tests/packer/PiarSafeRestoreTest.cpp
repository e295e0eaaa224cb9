// `piar x` puts an entry in place only once it is whole and right: an existing file of the same
// name stays byte for byte when the entry is damaged.

#include "packer/base/Crc32.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/Rar5Container.h"
#include "tests/packer/PiarTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

enum class Damage { DataCrc, WrongSize, TruncatedStream, FlippedData };

// Recomputes the CRC of the header at `offset` after its fields were changed.
void reseal(std::string& bytes, const piar::IndexEntry& e)
{
    const std::uint32_t crc = piar::crc32Of(bytes.data() + e.headerOffset + 4, e.headerSize - 4);
    for (int i = 0; i < 4; ++i)
        bytes[e.headerOffset + i] = static_cast<char>(crc >> (8 * i));
}

// Offset of the header body (after its CRC and size fields).
std::size_t bodyOffset(const std::string& bytes, const piar::IndexEntry& e)
{
    std::size_t at = e.headerOffset + 4;
    while (static_cast<unsigned char>(bytes[at]) & 0x80)
        ++at;
    return at + 1;
}

std::string damaged(const std::string& archive, Damage damage)
{
    std::string bytes = readAll(archive);
    const auto index = piar::ArchiveIndex::read(archive);
    const piar::IndexEntry& e = index.entries.at(0);
    const std::string header = bytes.substr(e.headerOffset, e.headerSize);
    // The body as the writer lays it out: type, flags, packed size (at the width of the
    // unpacked size), file flags, unpacked size, ...
    const std::size_t packedAt = bodyOffset(bytes, e) + 2;
    const std::size_t width = piar::rar5::vintWidth(e.unpackedSize);
    switch (damage) {
    case Damage::DataCrc: {
        std::string crc;
        piar::rar5::putU32(crc, *e.crc);
        const auto at = header.find(crc);
        EXPECT_NE(at, std::string::npos);
        bytes[e.headerOffset + at] ^= 0x01;
        reseal(bytes, e);
        break;
    }
    case Damage::WrongSize: {
        std::string size;
        piar::rar5::putVintWidth(size, e.unpackedSize + 1, width);
        bytes.replace(packedAt + width + 1, width, size);
        reseal(bytes, e);
        break;
    }
    case Damage::TruncatedStream: {
        const std::string end = bytes.substr(e.dataOffset + e.packedSize);
        std::string size;
        piar::rar5::putVintWidth(size, e.packedSize / 2, width);
        bytes.replace(packedAt, width, size);
        reseal(bytes, e);
        bytes = bytes.substr(0, e.dataOffset + e.packedSize / 2) + end;
        break;
    }
    case Damage::FlippedData:
        bytes[e.dataOffset + e.packedSize / 2] ^= 0x10;
        break;
    }
    return bytes;
}

struct Case {
    const char* name;
    Damage damage;
    int method;
};

class DamagedEntry : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedEntry, LeavesTheExistingFileUnchanged)
{
    ScratchDir dir;
    writeAll(dir.file("db.fbk"), recordStream(300000, 7));
    const auto added = run({piarPath(), "a", "-m" + std::to_string(GetParam().method), "a.rar", "db.fbk"}, dir.path());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    writeAll(dir.file("a.rar"), damaged(dir.file("a.rar"), GetParam().damage));
    fs::create_directory(dir.file("target"));
    const std::string previous = "the previous restore, still needed\n";
    writeAll(dir.file("target/db.fbk"), previous);

    const auto r = run({piarPath(), "x", dir.file("a.rar"), dir.file("target")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readAll(dir.file("target/db.fbk")), previous);
    // Nothing else is left behind, not even the temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("target")), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedEntry,
    ::testing::Values(Case{"DataCrc", Damage::DataCrc, 3}, Case{"StoredDataCrc", Damage::DataCrc, 0},
                      Case{"WrongSize", Damage::WrongSize, 3}, Case{"TruncatedStream", Damage::TruncatedStream, 3},
                      Case{"FlippedData", Damage::FlippedData, 5}, Case{"FlippedStoredData", Damage::FlippedData, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Restore, ReplacesAnExistingFileWhenTheEntryIsWhole)
{
    ScratchDir dir;
    const std::string data = recordStream(300000, 8);
    writeAll(dir.file("db.fbk"), data);
    ASSERT_EQ(run({piarPath(), "a", "a.rar", "db.fbk"}, dir.path()).exitCode, 0);
    fs::create_directory(dir.file("target"));
    writeAll(dir.file("target/db.fbk"), "older content");
    const auto r = run({piarPath(), "x", dir.file("a.rar"), dir.file("target")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readAll(dir.file("target/db.fbk")), data);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("target")), fs::directory_iterator()), 1);
}

}  // namespace
