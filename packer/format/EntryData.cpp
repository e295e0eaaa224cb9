#include "packer/format/EntryData.h"

#include "packer/base/BlockPipe.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>

namespace piar {

void readEntryData(LibarchiveReader& reader, const std::string& path, const IndexEntry& entry,
                   const std::function<void(const void*, std::size_t)>& consume)
{
    if (entry.method != 0 || entry.crypt || entry.packedSize != entry.unpackedSize)
        return reader.readData(consume);
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": cannot open: " + std::strerror(errno));
    constexpr std::size_t chunk = 1u << 18;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk);
    BlockPipe pipe(consume);
    for (std::uint64_t done = 0; done < entry.packedSize;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, entry.packedSize - done));
        if (readAt(file.get(), buffer.get(), want, entry.dataOffset + done) != static_cast<long>(want))
            throw PiarError(ExitCode::ArchiveCorrupt, path + ": cannot read the data of " + entry.name);
        pipe.push(buffer.get(), want);
        done += want;
    }
    pipe.finish();
}

}  // namespace piar
