#include "packer/archive/ArchivePrinter.h"

#include "packer/base/Crc32.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/EntryData.h"
#include "packer/format/LibarchiveReader.h"
#include "packer/format/PlainArchiveStream.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace piar {

namespace {

struct Found {
    std::size_t position;  // among the file entries, as libarchive walks them
    const IndexEntry* entry;
};

// The entry, after checking that it is the only one of its name and has data of its own.
Found findEntry(const std::string& path, const ArchiveIndex& index, const std::string& name)
{
    std::size_t position = 0, found = 0, matches = 0;
    const IndexEntry* entry = nullptr;
    for (const auto& e : index.entries) {
        if (e.service)
            continue;
        if (e.name == name) {
            ++matches;
            found = position;
            entry = &e;
        }
        ++position;
    }
    if (matches == 0)
        throw PiarError(ExitCode::NoMatch, path + ": no entry named \"" + name + "\"");
    if (matches > 1)
        throw PiarError(ExitCode::ArchiveCorrupt,
                        path + ": " + std::to_string(matches) + " entries are named \"" + name + "\"");
    if (entry->directory)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": \"" + name + "\" is a directory");
    if (entry->redirection != rar5::Redirection::None)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": \"" + name + "\" is a link, it has no data");
    return {found, entry};
}

}  // namespace

void printEntry(const std::string& path, const std::string& name, int fd, Keychain* keys)
{
    const ArchiveIndex index = ArchiveIndex::read(path, keys);
    if ((index.encrypted && !keys) || index.volume)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": encrypted and multi-volume archives are not supported");
    const auto [position, entry] = findEntry(path, index, name);

    // A reader that goes away must end piar with a message, not with the signal.
    ::signal(SIGPIPE, SIG_IGN);
    const auto entries = openEntryReader(path, index);
    LibarchiveReader& reader = *entries;
    for (std::size_t i = 0; i <= position; ++i)
        if (!reader.next())
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": libarchive found fewer entries than the headers list");
    if (reader.name() != name)
        throw PiarError(ExitCode::ArchiveCorrupt,
                        path + ": entry \"" + reader.name() + "\" does not match the archive headers");

    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    readEntryData(reader, path, *entry, [&](const void* data, std::size_t n) {
        crc = crc32Update(crc, data, n);
        size += n;
        if (!writeAll(fd, data, n))
            throw PiarError(ExitCode::WriteError,
                            errno == EPIPE ? "standard output was closed before the end of \"" + name + "\""
                                           : "cannot write to standard output: " + std::string(std::strerror(errno)));
    });
    if (size != entry->unpackedSize || !entry->crcMatches(crc))
        throw PiarError(ExitCode::TestFailed, path + ": " + name + ": CRC or size differs from the header");
}

}  // namespace piar
