// A damaged archive must fail `piar t` and `piar x`: flipped bytes in headers or data, truncation.

#include "packer/format/ArchiveIndex.h"
#include "tests/packer/PiarTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace piartest;

namespace {

enum class Where { MainHeader, FileHeaderName, FirstData, MiddleOfData, LastDataByte, SecondEntryData, EndHeader };

struct Damage {
    const char* name;
    Where where;
    int method;
};

class FlippedByte : public ::testing::TestWithParam<Damage> {};

struct Fixture {
    ScratchDir dir;
    std::string archive = dir.file("a.rar");
    piar::ArchiveIndex index;

    explicit Fixture(int method)
    {
        writeAll(dir.file("one"), recordStream(400000, 1));
        writeAll(dir.file("two"), multilingualText(300000, 2));
        const auto r = run({piarPath(), "a", "-m" + std::to_string(method), archive, "one", "two"}, dir.path());
        if (r.exitCode != 0)
            throw std::runtime_error(r.err);
        index = piar::ArchiveIndex::read(archive);
    }
};

TEST_P(FlippedByte, FailsTestAndExtraction)
{
    Fixture f(GetParam().method);
    const auto& one = f.index.entries.at(0);
    const auto& two = f.index.entries.at(1);
    std::string bytes = readAll(f.archive);
    std::size_t at = 0;
    switch (GetParam().where) {
    case Where::MainHeader:
        at = 10;
        break;
    case Where::FileHeaderName:
        at = one.dataOffset - 1;
        break;
    case Where::FirstData:
        at = one.dataOffset;
        break;
    case Where::MiddleOfData:
        at = one.dataOffset + one.packedSize / 2;
        break;
    case Where::LastDataByte:
        at = one.dataOffset + one.packedSize - 1;
        break;
    case Where::SecondEntryData:
        at = two.dataOffset + two.packedSize / 3;
        break;
    case Where::EndHeader:
        at = bytes.size() - 2;
        break;
    }
    bytes[at] ^= 0x80;  // the first bit of a byte is always in use, even in the last one
    writeAll(f.archive, bytes);

    const auto tested = run({piarPath(), "t", f.archive});
    EXPECT_TRUE(tested.exitCode == 2 || tested.exitCode == 3) << tested.exitCode << " " << tested.err;
    const auto extracted = run({piarPath(), "x", f.archive, f.dir.file("x")});
    EXPECT_NE(extracted.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, FlippedByte,
    ::testing::Values(Damage{"MainHeader", Where::MainHeader, 3}, Damage{"FileHeaderName", Where::FileHeaderName, 3},
                      Damage{"FirstData", Where::FirstData, 3}, Damage{"MiddleOfData", Where::MiddleOfData, 3},
                      Damage{"LastDataByte", Where::LastDataByte, 3},
                      Damage{"SecondEntryData", Where::SecondEntryData, 5},
                      Damage{"StoredData", Where::MiddleOfData, 0}, Damage{"EndHeader", Where::EndHeader, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Truncated, ArchiveFailsTestAtEveryCut)
{
    Fixture f(3);
    const std::string bytes = readAll(f.archive);
    for (std::size_t keep :
         {std::size_t(0), std::size_t(7), std::size_t(20), f.index.entries[0].dataOffset,
          f.index.entries[0].dataOffset + 100, f.index.entries[1].dataOffset - 3, bytes.size() - 5, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        writeAll(f.archive, bytes.substr(0, keep));
        EXPECT_EQ(run({piarPath(), "t", f.archive}).exitCode, 2);
    }
}

}  // namespace
