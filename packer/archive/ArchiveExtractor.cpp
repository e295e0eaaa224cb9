#include "packer/archive/ArchiveExtractor.h"

#include "packer/archive/EntryName.h"
#include "packer/archive/TempFile.h"
#include "packer/base/Crc32.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/base/Printable.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/EntryData.h"
#include "packer/format/LibarchiveReader.h"
#include "packer/format/PlainArchiveStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace piar {

namespace {

[[noreturn]] void writeError(const std::string& what)
{
    throw PiarError(ExitCode::WriteError, what + ": " + std::strerror(errno));
}

// An entry that is left out, with the reason; the other entries are still restored.
struct NotRestored {
    std::string reason;
};

// Opens (creating when missing) each directory below `base`, never following a symbolic link.
FileDescriptor openDirectories(int base, const std::vector<std::string>& parts, std::size_t count,
                               const std::string& shown)
{
    FileDescriptor cur(::dup(base));
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(cur.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            writeError(shown + ": cannot create directory");
        FileDescriptor next(::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            writeError(shown + ": cannot enter directory " + parts[i]);
        cur = std::move(next);
    }
    return cur;
}

// Only a regular file is ever replaced, never followed or replaced: a link or directory of that
// name stays.
void checkReplaceable(int dir, const std::string& leaf, const std::string& shown)
{
    struct stat existing {};
    if (::fstatat(dir, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode))
        throw PiarError(ExitCode::WriteError, shown + ": cannot replace what is not a regular file");
}

mode_t currentUmask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string name;
    for (const auto& p : parts)
        name += (name.empty() ? "" : "/") + p;
    return name;
}

// The file each restored entry became, by its name in the archive: a hard link may only point
// at one of these, and only while it is still the same file.
struct Restored {
    dev_t device;
    ino_t inode;
};

const char* redirectionKind(rar5::Redirection r)
{
    switch (r) {
    case rar5::Redirection::UnixSymlink:
    case rar5::Redirection::WindowsSymlink:
        return "a symbolic link";
    case rar5::Redirection::WindowsJunction:
        return "a junction";
    case rar5::Redirection::FileCopy:
        return "a reference to a copy of another entry";
    default:
        return "a link of an unknown kind";
    }
}

class Extraction {
public:
    Extraction(const std::string& path, int base) : path_(path), base_(base), mask_(currentUmask()) {}

    // Restores the entry libarchive is at; throws NotRestored for an entry left out.
    void entry(LibarchiveReader& reader, const IndexEntry& entry)
    {
        const std::string& name = entry.name;
        if (!splitEntryName(name, parts_))
            throw NotRestored{"unsafe name"};
        if (entry.redirection == rar5::Redirection::HardLink)
            return hardLink(entry);
        if (entry.redirection != rar5::Redirection::None)
            throw NotRestored{std::string("it is ") + redirectionKind(entry.redirection) + " to \"" + entry.linkTarget +
                              "\"; links are not restored"};
        if (reader.isDirectory()) {
            openDirectories(base_, parts_, parts_.size(), name);
            return;
        }
        if (!reader.isRegular())
            throw NotRestored{"not a regular file"};
        regularFile(reader, entry);
    }

private:
    void regularFile(LibarchiveReader& reader, const IndexEntry& entry)
    {
        const std::string& name = entry.name;
        const FileDescriptor dir = openDirectories(base_, parts_, parts_.size() - 1, name);
        const std::string& leaf = parts_.back();
        checkReplaceable(dir.get(), leaf, name);
        // The entry is written beside its target and renamed over it only once its size and CRC
        // are right, so a damaged entry leaves an existing file as it was.
        TempFile file(dir.get(), name);
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        readEntryData(reader, path_, entry, [&](const void* data, std::size_t n) {
            crc = crc32Update(crc, data, n);
            size += n;
            if (!writeAll(file.fd(), data, n))
                writeError(name + ": write failed");
        });
        if (size != entry.unpackedSize || !entry.crcMatches(crc))
            throw PiarError(ExitCode::TestFailed, path_ + ": " + name + ": CRC or size differs from the header");
        ::fchmod(file.fd(), static_cast<mode_t>(reader.mode() & 0777 & ~mask_));
        const struct timespec times[2] = {{reader.mtime(), 0}, {reader.mtime(), 0}};
        ::futimens(file.fd(), times);
        remember(file.fd(), name);
        file.commit(leaf, false);
    }

    // A hard link to an entry restored before, within the extraction directory.
    void hardLink(const IndexEntry& entry)
    {
        const std::string& name = entry.name;
        std::vector<std::string> targetParts;
        if (!splitEntryName(entry.linkTarget, targetParts))
            throw NotRestored{"hard link to \"" + entry.linkTarget + "\", outside the extraction"};
        const auto target = restored_.find(joined(targetParts));
        if (target == restored_.end())
            throw NotRestored{"hard link to \"" + entry.linkTarget + "\", which is not restored before it"};
        const FileDescriptor targetDir = openDirectories(base_, targetParts, targetParts.size() - 1, name);
        const auto sameFile = [&](const struct stat& st) {
            return S_ISREG(st.st_mode) && st.st_dev == target->second.device && st.st_ino == target->second.inode;
        };
        struct stat st {};
        if (::fstatat(targetDir.get(), targetParts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st))
            throw NotRestored{"hard link to \"" + entry.linkTarget + "\", which was changed since it was restored"};

        const FileDescriptor dir = openDirectories(base_, parts_, parts_.size() - 1, name);
        const std::string& leaf = parts_.back();
        checkReplaceable(dir.get(), leaf, name);
        // Renaming a name over another link of the same file would do nothing at all.
        if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st))
            return void(restored_[joined(parts_)] = target->second);
        TempFile link(dir.get(), name, targetDir.get(), targetParts.back());
        if (::fstat(link.fd(), &st) != 0 || !sameFile(st))
            throw NotRestored{"hard link to \"" + entry.linkTarget + "\", which was changed since it was restored"};
        remember(link.fd(), name);
        link.commit(leaf, false);
    }

    void remember(int fd, const std::string& name)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            writeError(name + ": cannot stat");
        restored_[joined(parts_)] = {st.st_dev, st.st_ino};
    }

    const std::string& path_;
    int base_;
    mode_t mask_;
    std::vector<std::string> parts_;
    std::map<std::string, Restored> restored_;
};

}  // namespace

std::size_t extractArchive(const std::string& path, const std::string& directory, std::ostream& err, Keychain* keys)
{
    // Damaged headers are refused before anything is written; the headers' sizes and CRCs are
    // checked again here because libarchive does not check stored entries' CRCs.
    const ArchiveIndex index = ArchiveIndex::read(path, keys);
    if (index.encrypted && !keys)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": encrypted and multi-volume archives are not supported");
    std::vector<const IndexEntry*> files;
    for (const auto& e : index.entries)
        if (!e.service)
            files.push_back(&e);
    std::size_t entryNo = 0;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        writeError(directory + ": cannot create directory");
    const FileDescriptor base(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valid())
        writeError(directory + ": cannot open directory");

    Extraction extraction(path, base.get());
    std::size_t left = 0;
    const auto entries = openEntryReader(path, index);
    LibarchiveReader& reader = *entries;
    while (reader.next()) {
        const std::string name = reader.name();
        if (entryNo >= files.size() || files[entryNo]->name != name)
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": entry \"" + name + "\" does not match the headers");
        try {
            extraction.entry(reader, *files[entryNo++]);
        } catch (const NotRestored& e) {
            err << "piar: " << printable(path + ": entry \"" + name + "\" not restored: " + e.reason) << '\n';
            ++left;
        }
    }
    return left;
}

}  // namespace piar
