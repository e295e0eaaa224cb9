// `piar x` on archives with link entries: a hard link entry becomes a hard link to the file its
// target was restored as; every other link, and a hard link that cannot be made safely, is left
// out with a line on stderr and a non-zero exit status, while the other entries are restored.
// No Debian tool writes RAR 5.0 hard links (rar is non-free), so the archives are built here.

#include "packer/base/Crc32.h"
#include "packer/format/Rar5Container.h"
#include "tests/packer/PiarTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

using piar::rar5::Redirection;

// A file header with no data whose extra area holds one file-system redirection record, laid out
// as the RAR 5.0 format describes it:
//   header:  CRC32 of the rest (4 bytes), header size (vint), type 2 = file (vint), header flags
//            0x0001 | 0x0002 = extra and data area present (vint), extra area size (vint), data
//            size 0 (vint; libarchive wants a data area even for links), file flags (vint),
//            unpacked size (vint), attributes (vint), compression information (vint, 0 = stored),
//            host OS 1 = Unix (vint), name length (vint), name
//   extra:   record size from the type on (vint), record type 5 = redirection (vint),
//            redirection type (vint: 1 Unix symlink, 2 Windows symlink, 3 junction, 4 hard link,
//            5 file copy), flags (vint, 1 = target is a directory), target length (vint), target
std::string redirectionHeader(const std::string& name, Redirection type, const std::string& target)
{
    using namespace piar::rar5;
    std::string record;
    putVint(record, extraRedirection);
    putVint(record, static_cast<std::uint64_t>(type));
    putVint(record, 0);
    putVint(record, target.size());
    record += target;
    std::string extra;
    putVint(extra, record.size());
    extra += record;

    std::string body;
    putVint(body, headFile);
    putVint(body, hflExtra | hflData);
    putVint(body, extra.size());
    putVint(body, 0);  // data size
    putVint(body, 0);  // file flags: no time, no CRC
    putVint(body, 0);  // unpacked size
    putVint(body, type == Redirection::UnixSymlink ? 0120777 : 0100644);
    putVint(body, 0);  // stored
    putVint(body, hostUnix);
    putVint(body, name.size());
    body += name + extra;
    std::string sized;
    putVint(sized, body.size());
    sized += body;
    std::string header;
    putU32(header, piar::crc32Of(sized.data(), sized.size()));
    return header + sized;
}

struct LinkEntry {
    std::string name;
    Redirection type;
    std::string target;
};

// An archive made by piar of `files` (stored name = path below `dir`), with `links` inserted
// after the first of them.
void writeArchive(const ScratchDir& dir, const std::vector<std::string>& files, const std::vector<LinkEntry>& links)
{
    const std::size_t before = 1;
    std::vector<std::string> argv{piarPath(), "a", "-m3", "first.rar"};
    argv.insert(argv.end(), files.begin(), files.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(run(argv, dir.path()).exitCode, 0);
    std::string bytes = readAll(dir.file("first.rar"));
    // piar ends an archive with the 8-byte end-of-archive header; the links go before it.
    std::string end = bytes.substr(bytes.size() - 8);
    bytes.resize(bytes.size() - 8);
    for (const auto& l : links)
        bytes += redirectionHeader(l.name, l.type, l.target);
    writeAll(dir.file("links.rar"), bytes + end);
    if (before < files.size()) {
        std::vector<std::string> rest{piarPath(), "a", "-m3", "links.rar"};
        rest.insert(rest.end(), files.begin() + static_cast<std::ptrdiff_t>(before), files.end());
        ASSERT_EQ(run(rest, dir.path()).exitCode, 0);
    }
}

ino_t inodeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(HardLinkEntry, IsRestoredAsAHardLinkToItsTarget)
{
    ScratchDir dir;
    fs::create_directory(dir.file("data"));
    const std::string content = recordStream(200000, 5);
    writeAll(dir.file("data/db.fbk"), content);
    writeArchive(dir, {"data/db.fbk"}, {{"copies/db-link.fbk", Redirection::HardLink, "data/db.fbk"}});
    EXPECT_EQ(run({piarPath(), "t", dir.file("links.rar")}).exitCode, 0);

    const auto r = run({piarPath(), "x", dir.file("links.rar"), dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readAll(dir.file("out/copies/db-link.fbk")), content);
    EXPECT_EQ(inodeOf(dir.file("out/copies/db-link.fbk")), inodeOf(dir.file("out/data/db.fbk")));

    // A second restore over the first gives the same, through fresh files.
    const auto again = run({piarPath(), "x", dir.file("links.rar"), dir.file("out")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readAll(dir.file("out/copies/db-link.fbk")), content);
    EXPECT_EQ(inodeOf(dir.file("out/copies/db-link.fbk")), inodeOf(dir.file("out/data/db.fbk")));

    // libarchive makes the same hard link. (Debian's unar makes a symbolic link holding the
    // target's archive name instead, dangling in a subdirectory, so it is no reference here.)
    ASSERT_EQ(bsdtarExtract(dir.file("links.rar"), dir.file("bsdtar")), 0);
    EXPECT_EQ(readAll(dir.file("bsdtar/copies/db-link.fbk")), content);
    EXPECT_EQ(inodeOf(dir.file("bsdtar/copies/db-link.fbk")), inodeOf(dir.file("bsdtar/data/db.fbk")));
}

struct Refused {
    const char* name;
    LinkEntry link;
};

class LeftOutEntry : public ::testing::TestWithParam<Refused> {};

TEST_P(LeftOutEntry, IsReportedAndTheOthersAreRestored)
{
    ScratchDir dir;
    writeAll(dir.file("victim"), "outside the extraction");
    fs::create_directory(dir.file("in"));
    writeAll(dir.file("in/one"), multilingualText(30000, 1));
    writeAll(dir.file("in/two"), multilingualText(30000, 2));
    writeArchive(dir, {"in/one", "in/two"}, {GetParam().link});

    const auto r = run({piarPath(), "x", dir.file("links.rar"), dir.file("out")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("\"" + GetParam().link.name + "\" not restored"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(dir.file("out/in/one")), readAll(dir.file("in/one")));
    EXPECT_EQ(readAll(dir.file("out/in/two")), readAll(dir.file("in/two")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("out/" + GetParam().link.name))));
    EXPECT_EQ(readAll(dir.file("victim")), "outside the extraction");
}

INSTANTIATE_TEST_SUITE_P(
    Links, LeftOutEntry,
    // The links stand between in/one and in/two.
    ::testing::Values(Refused{"HardLinkToAMissingEntry", {"link", Redirection::HardLink, "in/three"}},
                      Refused{"HardLinkBeforeItsTarget", {"link", Redirection::HardLink, "in/two"}},
                      Refused{"HardLinkOutside", {"link", Redirection::HardLink, "../victim"}},
                      Refused{"HardLinkAbsolute", {"link", Redirection::HardLink, "/etc/passwd"}},
                      Refused{"SymbolicLink", {"link", Redirection::UnixSymlink, "../victim"}},
                      Refused{"Junction", {"link", Redirection::WindowsJunction, "in"}},
                      Refused{"FileCopy", {"link", Redirection::FileCopy, "in/one"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
