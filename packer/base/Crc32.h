#pragma once

#include <cstddef>
#include <cstdint>

namespace piar {

// CRC-32 as used by RAR 5.0 headers and file data (zlib polynomial).
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

inline std::uint32_t crc32Of(const void* data, std::size_t size) { return crc32Update(0, data, size); }

}  // namespace piar
