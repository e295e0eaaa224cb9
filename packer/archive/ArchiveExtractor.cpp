#include "packer/archive/ArchiveExtractor.h"

#include "packer/archive/EntryName.h"
#include "packer/archive/TempFile.h"
#include "packer/base/Crc32.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/LibarchiveReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace piar {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void writeError(const std::string& what)
{
    throw PiarError(ExitCode::WriteError, what + ": " + std::strerror(errno));
}

// Opens (creating when missing) each directory below `base`, never following a symbolic link.
Fd openDirectories(int base, const std::vector<std::string>& parts, std::size_t count, const std::string& shown)
{
    Fd cur(::dup(base));
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(cur.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            writeError(shown + ": cannot create directory");
        Fd next(::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            writeError(shown + ": cannot enter directory " + parts[i]);
        cur = std::move(next);
    }
    return cur;
}

mode_t currentUmask()
{
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

void extractArchive(const std::string& path, const std::string& directory)
{
    // Damaged headers are refused before anything is written; the headers' sizes and CRCs are
    // checked again here because libarchive does not check stored entries' CRCs.
    const ArchiveIndex index = ArchiveIndex::read(path);
    std::vector<const IndexEntry*> files;
    for (const auto& e : index.entries)
        if (!e.service)
            files.push_back(&e);
    std::size_t entryNo = 0;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        writeError(directory + ": cannot create directory");
    Fd base(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0)
        writeError(directory + ": cannot open directory");
    const mode_t mask = currentUmask();

    LibarchiveReader reader(path);
    std::vector<std::string> parts;
    while (reader.next()) {
        const std::string name = reader.name();
        if (entryNo >= files.size() || files[entryNo]->name != name)
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": entry \"" + name + "\" does not match the headers");
        const IndexEntry& entry = *files[entryNo++];
        if (!splitEntryName(name, parts))
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": unsafe entry name \"" + name + "\"");
        if (reader.isDirectory()) {
            openDirectories(base.get(), parts, parts.size(), name);
            continue;
        }
        if (!reader.isRegular())
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": entry \"" + name + "\" is not a regular file");
        Fd dir = openDirectories(base.get(), parts, parts.size() - 1, name);
        const std::string& leaf = parts.back();
        // Only a regular file is ever replaced, never followed or replaced: a link or directory
        // of that name stays.
        struct stat existing {};
        if (::fstatat(dir.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode))
            throw PiarError(ExitCode::WriteError, name + ": cannot replace what is not a regular file");
        // The entry is written beside its target and renamed over it only once its size and CRC
        // are right, so a damaged entry leaves an existing file as it was.
        TempFile file(dir.get(), name);
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        reader.readData([&](const void* data, std::size_t n) {
            crc = crc32Update(crc, data, n);
            size += n;
            auto p = static_cast<const char*>(data);
            while (n > 0) {
                const ssize_t w = ::write(file.fd(), p, n);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    writeError(name + ": write failed");
                p += w;
                n -= static_cast<std::size_t>(w);
            }
        });
        if (size != entry.unpackedSize || (entry.crc && crc != *entry.crc))
            throw PiarError(ExitCode::TestFailed, path + ": " + name + ": CRC or size differs from the header");
        ::fchmod(file.fd(), static_cast<mode_t>(reader.mode() & 0777 & ~mask));
        const struct timespec times[2] = {{reader.mtime(), 0}, {reader.mtime(), 0}};
        ::futimens(file.fd(), times);
        file.commit(leaf, false);
    }
}

}  // namespace piar
