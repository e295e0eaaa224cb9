#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Numbers and field encodings of the RAR 5.0 container: signature, header types and flags, numbers.
namespace piar::rar5 {

inline constexpr unsigned char signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

enum HeaderType : std::uint64_t { headMain = 1, headFile = 2, headService = 3, headCrypt = 4, headEnd = 5 };

enum HeaderFlags : std::uint64_t {
    hflExtra = 0x1,
    hflData = 0x2,
    hflSkipIfUnknown = 0x4,
};

enum MainFlags : std::uint64_t { mainVolume = 0x1, mainVolumeNumber = 0x2, mainSolid = 0x4 };

enum FileFlags : std::uint64_t { fileDirectory = 0x1, fileUnixTime = 0x2, fileCrc32 = 0x4 };

enum HostOs : std::uint64_t { hostWindows = 0, hostUnix = 1 };

// Records of a file header's extra area: each is its size (vint, from the type on), its type
// (vint) and its data.
enum ExtraRecord : std::uint64_t { extraRedirection = 5 };

// The redirection record's data: type (vint), flags (vint), target name length (vint), target
// name (UTF-8, no terminating zero). A hard link's target is the name of an earlier entry of the
// same archive.
enum class Redirection : std::uint64_t {
    None = 0,
    UnixSymlink = 1,
    WindowsSymlink = 2,
    WindowsJunction = 3,
    HardLink = 4,
    FileCopy = 5,
};

// Compression information field of a file header.
inline constexpr std::uint64_t compSolid = 0x40;
inline constexpr unsigned compMethodShift = 7;
inline constexpr unsigned compDictShift = 10;
inline constexpr std::uint64_t minDictionary = 0x20000;    // 128 KiB << field value
inline constexpr std::uint64_t maxDictionary = 64u << 20;  // the largest most readers accept

// Appends a variable-length integer: 7 bits per byte, low bits first, high bit = more follows.
inline void putVint(std::string& out, std::uint64_t value)
{
    do {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (value != 0)
            b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (value != 0);
}

// Appends a vint padded to exactly width bytes, so a value can be patched in place later.
inline void putVintWidth(std::string& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (i + 1 < width)
            b |= 0x80;
        out.push_back(static_cast<char>(b));
    }
}

inline std::size_t vintWidth(std::uint64_t value)
{
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

inline void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace piar::rar5
