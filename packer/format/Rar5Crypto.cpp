#include "packer/format/Rar5Crypto.h"

#include "packer/base/PiarError.h"

#include <cerrno>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

namespace piar::rar5 {

namespace {

[[noreturn]] void cryptoFailed(const char* what) { throw PiarError(ExitCode::Internal, std::string(what) + " failed"); }

// PBKDF2-HMAC-SHA256's first 32-byte block after `iterations` rounds. The format takes three
// values of the same chain (after n, n + 16 and n + 32 rounds); PBKDF2 of n + k rounds is that
// value, so each is asked of OpenSSL in full instead of continuing the chain by hand.
void pbkdf2(const Secret& password, const Salt& salt, unsigned long iterations, Secret& out)
{
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        cryptoFailed("key derivation");
}

}  // namespace

void randomFill(void* data, std::size_t size)
{
    auto p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw PiarError(ExitCode::Internal, std::string("random source failed: ") + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

ArchiveKeys::ArchiveKeys(const Secret& password, const Salt& salt, unsigned kdfLog)
    : salt_(salt), kdfLog_(kdfLog), aesKey_(32), hashKey_(32), check_(8)
{
    const unsigned long rounds = 1ul << kdfLog;
    pbkdf2(password, salt, rounds, aesKey_);
    pbkdf2(password, salt, rounds + 16, hashKey_);
    Secret checkChain(32);
    pbkdf2(password, salt, rounds + 32, checkChain);
    // The 32 bytes folded to 8 by XOR.
    std::memset(check_.data(), 0, 8);
    for (std::size_t i = 0; i < 32; ++i)
        check_.data()[i % 8] ^= checkChain.data()[i];
}

CheckValue ArchiveKeys::checkValue() const
{
    CheckValue v{};
    std::memcpy(v.data(), check_.data(), 8);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(check_.data(), 8, digest);
    std::memcpy(v.data() + 8, digest, 4);
    return v;
}

bool ArchiveKeys::checkMatches(const CheckValue& stored) const
{
    return CRYPTO_memcmp(stored.data(), check_.data(), 8) == 0;
}

bool checkValueIntact(const CheckValue& stored)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(stored.data(), 8, digest);
    return std::memcmp(stored.data() + 8, digest, 4) == 0;
}

std::uint32_t ArchiveKeys::tweakedCrc(std::uint32_t crc) const
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                    static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), hashKey_.data(), static_cast<int>(hashKey_.size()), bytes, sizeof bytes, digest, &length))
        cryptoFailed("HMAC");
    std::uint32_t folded = 0;
    for (unsigned i = 0; i < length; ++i)
        folded ^= std::uint32_t(digest[i]) << ((i % 4) * 8);
    return folded;
}

CbcCipher::CbcCipher(const ArchiveKeys& keys, const Iv& iv, bool encrypt) : ctx_(EVP_CIPHER_CTX_new())
{
    if (!ctx_ || EVP_CipherInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, keys.aesKey(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        cryptoFailed("AES-256 set-up");
    }
}

// Freeing the context clears the key schedule it holds.
CbcCipher::~CbcCipher() { EVP_CIPHER_CTX_free(ctx_); }

void CbcCipher::restart(const Iv& iv)
{
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv.data(), -1) != 1)
        cryptoFailed("AES-256 set-up");
}

void CbcCipher::run(const unsigned char* in, unsigned char* out, std::size_t size)
{
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
        int written = 0;
        if (EVP_CipherUpdate(ctx_, out, &written, in, chunk) != 1 || written != chunk)
            cryptoFailed("AES-256");
        in += chunk;
        out += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
}

}  // namespace piar::rar5
