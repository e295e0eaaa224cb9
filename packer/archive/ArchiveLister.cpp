#include "packer/archive/ArchiveLister.h"

#include "packer/base/Printable.h"
#include "packer/format/ArchiveIndex.h"

#include <cstdio>
#include <ctime>

namespace piar {

void listArchive(const std::string& path, std::ostream& out, Keychain* keys)
{
    const ArchiveIndex index = ArchiveIndex::read(path, keys);
    char line[512];
    std::snprintf(line, sizeof line, "%14s %14s %6s  %-19s  %-8s  %s\n", "Size", "Packed", "Ratio", "Modified", "CRC32",
                  "Name");
    out << line;
    std::uint64_t totalSize = 0, totalPacked = 0;
    std::size_t count = 0;
    for (const auto& e : index.entries) {
        if (e.service)
            continue;
        char when[32] = "-";
        if (e.mtime) {
            const std::time_t t = *e.mtime;
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        }
        char crc[16] = "-";
        if (e.crc && !(e.crypt && e.crypt->tweakedChecksums))
            std::snprintf(crc, sizeof crc, "%08X", *e.crc);
        const double ratio = e.unpackedSize ? 100.0 * double(e.packedSize) / double(e.unpackedSize) : 0.0;
        std::snprintf(line, sizeof line, "%14llu %14llu %5.1f%%  %-19s  %-8s  ",
                      static_cast<unsigned long long>(e.unpackedSize), static_cast<unsigned long long>(e.packedSize),
                      ratio, when, crc);
        out << line << printable(e.name) << (e.directory ? "/" : "") << '\n';
        totalSize += e.unpackedSize;
        totalPacked += e.packedSize;
        ++count;
    }
    const double ratio = totalSize ? 100.0 * double(totalPacked) / double(totalSize) : 0.0;
    std::snprintf(line, sizeof line, "%14llu %14llu %5.1f%%  %zu file(s)\n", static_cast<unsigned long long>(totalSize),
                  static_cast<unsigned long long>(totalPacked), ratio, count);
    out << line;
}

}  // namespace piar
