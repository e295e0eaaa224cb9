#pragma once

#include "packer/format/ArchiveIndex.h"
#include "packer/format/LibarchiveReader.h"

#include <cstddef>
#include <functional>
#include <string>

namespace piar {

// Hands the data of `entry`, at which `reader` stands, to `consume` in order, on a second thread
// while the next bytes are produced (see BlockPipe). A stored entry of a plain archive is read
// straight from the archive at `path` (there is nothing to decode); any other entry through
// `reader`. Throws what LibarchiveReader::readData throws, PiarError(ArchiveCorrupt) when the
// archive cannot be read, and whatever `consume` throws.
void readEntryData(LibarchiveReader& reader, const std::string& path, const IndexEntry& entry,
                   const std::function<void(const void*, std::size_t)>& consume);

}  // namespace piar
