#include "packer/archive/ArchiveTester.h"

#include "packer/base/Crc32.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/LibarchiveReader.h"
#include "packer/format/PlainArchiveStream.h"

#include <cstring>
#include <fcntl.h>
#include <vector>

namespace piar {

namespace {

[[noreturn]] void failed(const std::string& path, const std::string& why)
{
    throw PiarError(ExitCode::TestFailed, path + ": " + why);
}

}  // namespace

void testArchive(const std::string& path, const std::map<std::string, std::string>& sources, Keychain* keys)
{
    const ArchiveIndex index = ArchiveIndex::read(path, keys);
    if ((index.encrypted && !keys) || index.volume)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": encrypted and multi-volume archives are not supported");
    std::vector<const IndexEntry*> files;
    for (const auto& e : index.entries)
        if (!e.service)
            files.push_back(&e);

    const auto entries = openEntryReader(path, index);
    LibarchiveReader& reader = *entries;
    std::size_t i = 0;
    while (reader.next()) {
        if (i >= files.size() || reader.name() != files[i]->name)
            failed(path, "entry \"" + reader.name() + "\" does not match the archive headers");
        const IndexEntry& e = *files[i++];
        if (e.directory || e.redirection != rar5::Redirection::None)
            continue;  // no data of their own; libarchive refuses to read a directory's
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        FileDescriptor source;
        const auto it = sources.find(e.name);
        if (it != sources.end()) {
            struct stat st {};
            source = openRegularFile(AT_FDCWD, it->second, it->second, st);
        }
        std::vector<char> original;
        // Every entry through libarchive, stored ones too: the independent reader `a -t` relies on.
        reader.readData([&](const void* data, std::size_t n) {
            crc = crc32Update(crc, data, n);
            size += n;
            if (source.valid()) {
                original.resize(n);
                if (readAt(source.get(), original.data(), n, size - n) != static_cast<long>(n) ||
                    std::memcmp(original.data(), data, n) != 0)
                    failed(path, e.name + ": extracted data differs from " + it->second);
            }
        });
        char more = 0;
        if (source.valid() && readAt(source.get(), &more, 1, size) != 0)
            failed(path, e.name + ": extracted data is shorter than " + it->second);
        if (size != e.unpackedSize)
            failed(path, e.name + ": size differs from the header");
        if (!e.crcMatches(crc))
            failed(path, e.name + ": CRC differs from the header");
    }
    if (i != files.size())
        failed(path, "libarchive found fewer entries than the headers list");
}

}  // namespace piar
