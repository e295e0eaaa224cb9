#include "packer/base/Crc32.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace piar {

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size)
{
    auto p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, chunk));
        p += chunk;
        size -= chunk;
    }
    return crc;
}

}  // namespace piar
