#pragma once

#include "packer/base/Secret.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The cryptography of RAR 5.0 archives: AES-256 in CBC mode, keys from PBKDF2 with HMAC-SHA256,
// the password check value and checksums turned through the key. Everything comes from OpenSSL's
// libcrypto; salts and IVs come from the kernel.
namespace piar::rar5 {

inline constexpr std::size_t saltSize = 16;
inline constexpr std::size_t ivSize = 16;
inline constexpr std::size_t checkSize = 12;  // 8 bytes of check value, 4 of its own checksum
inline constexpr std::size_t cipherBlock = 16;
// 2^15 PBKDF2 iterations, as RAR itself writes; counts above 2^24 are refused on reading, so a
// hostile archive cannot make piar derive keys for hours.
inline constexpr unsigned writtenKdfLog = 15;
inline constexpr unsigned largestKdfLog = 24;

// The archive encryption header's and the file encryption record's fields.
enum CryptFlags : std::uint64_t { cryptCheckPresent = 0x1, cryptTweakedChecksums = 0x2 };
inline constexpr std::uint64_t extraCrypt = 1;  // the file encryption record's type
inline constexpr std::uint64_t cryptVersionAes256 = 0;

using Salt = std::array<unsigned char, saltSize>;
using Iv = std::array<unsigned char, ivSize>;
using CheckValue = std::array<unsigned char, checkSize>;

// Fills `size` bytes from the kernel's random source; throws PiarError(Internal) if it fails.
void randomFill(void* data, std::size_t size);

inline std::size_t paddedSize(std::uint64_t size) { return static_cast<std::size_t>((size + 15) / 16 * 16); }

// What one password gives with one salt and iteration count: the AES-256 key, the key that turns
// checksums, and the password check value. Derived once (2^kdfLog + 32 iterations in all).
class ArchiveKeys {
public:
    ArchiveKeys(const Secret& password, const Salt& salt, unsigned kdfLog);

    const Salt& salt() const { return salt_; }
    unsigned kdfLog() const { return kdfLog_; }
    const unsigned char* aesKey() const { return aesKey_.data(); }
    // The check value as stored: 8 bytes and the first 4 of their SHA-256.
    CheckValue checkValue() const;
    // Whether a stored check value belongs to this password (its 8 bytes agree).
    bool checkMatches(const CheckValue& stored) const;
    // A CRC32 turned through the key, as stored for encrypted data whose checksums are tweaked.
    std::uint32_t tweakedCrc(std::uint32_t crc) const;

private:
    Salt salt_;
    unsigned kdfLog_;
    Secret aesKey_;
    Secret hashKey_;
    Secret check_;
};

// Whether a stored check value is intact (its last 4 bytes are the SHA-256 of its first 8): a
// mismatch means damage, where a check value that is intact but differs means a wrong password.
bool checkValueIntact(const CheckValue& stored);

// AES-256-CBC over whole 16-byte blocks, one direction, continuing from call to call.
class CbcCipher {
public:
    CbcCipher(const ArchiveKeys& keys, const Iv& iv, bool encrypt);
    ~CbcCipher();
    CbcCipher(const CbcCipher&) = delete;
    CbcCipher& operator=(const CbcCipher&) = delete;

    // Starts again from `iv`, with the same key and direction.
    void restart(const Iv& iv);
    // `size` is a multiple of 16; `in` and `out` may be the same.
    void run(const unsigned char* in, unsigned char* out, std::size_t size);

private:
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace piar::rar5
