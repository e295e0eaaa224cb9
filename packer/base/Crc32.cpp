#include "packer/base/Crc32.h"

#include <algorithm>
#include <climits>
#include <immintrin.h>
#include <zlib.h>

namespace piar {

namespace {

std::uint32_t crc32Zlib(std::uint32_t crc, const std::uint8_t* p, std::size_t size)
{
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, chunk));
        p += chunk;
        size -= chunk;
    }
    return crc;
}

// One lane carried `k`'s distance forward and added to the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i next, __m128i k)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

// The same CRC by folding with carry-less multiplication (PCLMULQDQ): four 128-bit lanes folded
// 64 bytes at a time, then into one lane, then reduced to 32 bits (Barrett). The constants are
// powers of x modulo the CRC-32 polynomial, bit-reflected as the CRC is: x^(4*128+32) and
// x^(4*128-32) for four lanes, x^(128+32) and x^(128-32) for one, x^64, and the polynomial with
// its Barrett quotient. zlib's table code runs at about 1 GB/s here, this at several; it takes
// `state` (the inverted CRC) and whole 16-byte blocks, at least 64 bytes.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldBlocks(std::uint32_t state, const std::uint8_t* p,
                                                                  std::size_t size)
{
    const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m128i fourLanes = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i oneLane = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i x64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);

    __m128i a = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i b = load(p + 16), c = load(p + 32), d = load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        a = fold(a, load(p), fourLanes);
        b = fold(b, load(p + 16), fourLanes);
        c = fold(c, load(p + 32), fourLanes);
        d = fold(d, load(p + 48), fourLanes);
    }
    a = fold(a, b, oneLane);
    a = fold(a, c, oneLane);
    a = fold(a, d, oneLane);
    for (; size >= 16; p += 16, size -= 16)
        a = fold(a, load(p), oneLane);

    // 128 bits to 64, then the Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, oneLane, 0x10));
    a = _mm_xor_si128(_mm_srli_si128(a, 4), _mm_clmulepi64_si128(_mm_and_si128(a, low32), x64, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(a, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(a, t), 1));
}

const bool haveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size)
{
    auto p = static_cast<const std::uint8_t*>(data);
    if (haveClmul && size >= 64) {
        const std::size_t whole = size & ~std::size_t(15);
        crc = ~foldBlocks(~crc, p, whole);
        p += whole;
        size -= whole;
    }
    return crc32Zlib(crc, p, size);
}

}  // namespace piar
