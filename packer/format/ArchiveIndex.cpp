#include "packer/format/ArchiveIndex.h"

#include "packer/base/Crc32.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/format/Rar5Container.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace piar {

namespace {

constexpr std::uint64_t maxHeaderSize = 2u << 20;

[[noreturn]] void corrupt(const std::string& path, const std::string& why)
{
    throw PiarError(ExitCode::ArchiveCorrupt, path + ": " + why);
}

// Reads fields of one header body, failing on any read past its end.
class FieldReader {
public:
    FieldReader(const std::string& body, std::size_t pos, const std::string& path) : body_(body), pos_(pos), path_(path)
    {}

    std::uint64_t vint()
    {
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            if (pos_ >= body_.size())
                corrupt(path_, "header field runs past the header");
            const auto b = static_cast<unsigned char>(body_[pos_++]);
            if (shift < 64)
                v |= std::uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return v;
        }
        corrupt(path_, "malformed number in header");
    }

    std::uint32_t u32()
    {
        if (body_.size() - pos_ < 4)
            corrupt(path_, "header field runs past the header");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(body_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return v;
    }

    std::size_t position() const { return pos_; }

    std::string bytes(std::uint64_t n)
    {
        if (body_.size() - pos_ < n)
            corrupt(path_, "header field runs past the header");
        std::string s = body_.substr(pos_, n);
        pos_ += n;
        return s;
    }

private:
    const std::string& body_;
    std::size_t pos_;
    const std::string& path_;
};

// An encryption record's KDF count, salt and check value (when its flags say it is there).
struct CryptFields {
    std::uint64_t flags;
    unsigned kdfLog;
    rar5::Salt salt;
    std::optional<rar5::CheckValue> check;
};

template <class Reader>
CryptFields readCryptFields(Reader& f, const std::string& path, bool withIv, rar5::Iv* iv)
{
    if (f.vint() != rar5::cryptVersionAes256)
        corrupt(path, "unknown encryption version");
    CryptFields c{};
    c.flags = f.vint();
    c.kdfLog = static_cast<unsigned char>(f.bytes(1)[0]);
    const std::string salt = f.bytes(rar5::saltSize);
    std::copy(salt.begin(), salt.end(), c.salt.begin());
    if (withIv) {
        const std::string v = f.bytes(rar5::ivSize);
        std::copy(v.begin(), v.end(), iv->begin());
    }
    if (c.flags & rar5::cryptCheckPresent) {
        const std::string check = f.bytes(rar5::checkSize);
        c.check.emplace();
        std::copy(check.begin(), check.end(), c.check->begin());
    }
    return c;
}

// The records of a file header's extra area, header[from, end of header); the fields before it
// end at `fieldsEnd`. Only the redirection and encryption records matter to piar; others are
// passed over.
void readExtra(const std::string& header, std::size_t from, std::size_t fieldsEnd, const std::string& path,
               IndexEntry& e, Keychain* keys)
{
    if (from < fieldsEnd)
        corrupt(path, "extra area overlaps the header fields");
    FieldReader f(header, from, path);
    while (f.position() < header.size()) {
        const std::uint64_t size = f.vint();
        const std::size_t start = f.position();
        if (size == 0 || size > header.size() - start)
            corrupt(path, "malformed extra record");
        const std::string record = f.bytes(size);
        FieldReader r(record, 0, path);
        const std::uint64_t type = r.vint();
        if (type == rar5::extraRedirection) {
            e.redirection = static_cast<rar5::Redirection>(r.vint());
            r.vint();  // flags: whether a symbolic link points at a directory
            e.linkTarget = r.bytes(r.vint());
        } else if (type == rar5::extraCrypt) {
            EntryCrypt crypt;
            const CryptFields c = readCryptFields(r, path, true, &crypt.iv);
            crypt.tweakedChecksums = (c.flags & rar5::cryptTweakedChecksums) != 0;
            if (keys)
                crypt.keys = keys->keysFor(path, c.salt, c.kdfLog, c.check);
            e.crypt = std::move(crypt);
        }
    }
}

}  // namespace

bool IndexEntry::crcMatches(std::uint32_t computed) const
{
    if (!crc)
        return true;
    if (crypt && crypt->tweakedChecksums)
        return crypt->keys && crypt->keys->tweakedCrc(computed) == *crc;
    return computed == *crc;
}

ArchiveIndex ArchiveIndex::read(const std::string& path, Keychain* keys)
{
    struct stat st {};
    const FileDescriptor file = openRegularFile(AT_FDCWD, path, path, st, ExitCode::ArchiveCorrupt);
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    const auto readExactly = [&](void* into, std::size_t size, std::uint64_t at) {
        const long n = readAt(file.get(), into, size, at);
        if (n < 0)
            corrupt(path, std::string("cannot read: ") + std::strerror(errno));
        return static_cast<std::size_t>(n);
    };

    char sig[sizeof rar5::signature];
    if (readExactly(sig, sizeof sig, 0) != sizeof sig || std::memcmp(sig, rar5::signature, sizeof sig) != 0)
        corrupt(path, "not a RAR 5.0 archive");

    ArchiveIndex index;
    std::shared_ptr<const rar5::ArchiveKeys> headerKeys;
    std::uint64_t offset = sizeof sig;
    bool sawMain = false;
    for (;;) {
        if (offset + 5 > fileSize)
            corrupt(path, "archive is truncated (no end-of-archive header)");
        // An encrypted header is its IV and then the header, encrypted and padded to the cipher's
        // block; the first block holds the CRC and the size.
        std::optional<rar5::CbcCipher> cipher;
        std::uint64_t at = offset;
        if (headerKeys) {
            rar5::Iv iv{};
            if (offset + rar5::ivSize + rar5::cipherBlock > fileSize ||
                readExactly(iv.data(), iv.size(), offset) != iv.size())
                corrupt(path, "archive is truncated (no end-of-archive header)");
            cipher.emplace(*headerKeys, iv, false);
            at += rar5::ivSize;
        }
        // CRC, then the header size as a vint of at most 3 bytes (headers are below 2 MiB).
        unsigned char head[16] = {};
        const std::size_t got = readExactly(head, cipher ? 16 : 7, at);
        if (cipher)
            cipher->run(head, head, sizeof head);
        std::uint64_t bodySize = 0;
        std::size_t sizeLen = 0;
        for (;;) {
            if (4 + sizeLen >= got || sizeLen == 3)
                corrupt(path, "malformed header size");
            const auto b = head[4 + sizeLen];
            bodySize |= std::uint64_t(b & 0x7F) << (7 * sizeLen);
            ++sizeLen;
            if ((b & 0x80) == 0)
                break;
        }
        if (bodySize == 0 || bodySize > maxHeaderSize)
            corrupt(path, "malformed header size");
        const std::uint64_t headerSize = 4 + sizeLen + bodySize;
        const std::uint64_t stored = cipher ? rar5::paddedSize(headerSize) : headerSize;
        if (at + stored > fileSize)
            corrupt(path, "archive is truncated inside a header");
        std::string header(stored, '\0');
        if (readExactly(header.data(), stored, at) != stored)
            corrupt(path, "cannot read header");
        if (cipher) {
            std::memcpy(header.data(), head, sizeof head);
            auto rest = reinterpret_cast<unsigned char*>(header.data()) + sizeof head;
            cipher->run(rest, rest, stored - sizeof head);
            header.resize(headerSize);
        }
        std::uint32_t storedCrc = 0;
        for (int i = 0; i < 4; ++i)
            storedCrc |= std::uint32_t(static_cast<unsigned char>(header[i])) << (8 * i);
        if (crc32Of(header.data() + 4, headerSize - 4) != storedCrc)
            corrupt(path, "header CRC mismatch at offset " + std::to_string(offset));

        FieldReader f(header, 4 + sizeLen, path);
        const std::uint64_t type = f.vint();
        const std::uint64_t flags = f.vint();
        const std::uint64_t extraSize = (flags & rar5::hflExtra) ? f.vint() : 0;
        const std::uint64_t dataSize = (flags & rar5::hflData) ? f.vint() : 0;
        if (extraSize > bodySize)
            corrupt(path, "malformed extra area size");
        const std::uint64_t dataOffset = at + stored;
        if (dataSize > fileSize - dataOffset)
            corrupt(path, "archive is truncated inside file data");

        if (!sawMain && type != rar5::headMain && type != rar5::headCrypt)
            corrupt(path, "main archive header missing");
        if (type == rar5::headMain) {
            const std::uint64_t archiveFlags = f.vint();
            index.volume = (archiveFlags & (rar5::mainVolume | rar5::mainVolumeNumber)) != 0;
            index.solid = (archiveFlags & rar5::mainSolid) != 0;
            sawMain = true;
        } else if (type == rar5::headCrypt) {
            if (sawMain || headerKeys)
                corrupt(path, "encryption header after the main header");
            index.encrypted = index.headersEncrypted = true;
            const CryptFields c = readCryptFields(f, path, false, nullptr);
            if (!keys)
                return index;  // nothing more can be read without the password
            headerKeys = keys->keysFor(path, c.salt, c.kdfLog, c.check);
        } else if (type == rar5::headFile || type == rar5::headService) {
            IndexEntry e;
            e.service = type == rar5::headService;
            const std::uint64_t fileFlags = f.vint();
            e.unpackedSize = f.vint();
            e.attributes = f.vint();
            if (fileFlags & rar5::fileUnixTime)
                e.mtime = f.u32();
            if (fileFlags & rar5::fileCrc32)
                e.crc = f.u32();
            const std::uint64_t comp = f.vint();
            e.hostOs = f.vint();
            const std::uint64_t nameLen = f.vint();
            e.name = f.bytes(nameLen);
            e.directory = (fileFlags & rar5::fileDirectory) != 0;
            e.solid = (comp & rar5::compSolid) != 0;
            e.method = static_cast<unsigned>((comp >> rar5::compMethodShift) & 7);
            e.compression = comp;
            e.dictionary = rar5::minDictionary << ((comp >> rar5::compDictShift) & 15);
            if (extraSize > 0)
                readExtra(header, headerSize - extraSize, f.position(), path, e, keys);
            index.encrypted = index.encrypted || e.crypt.has_value();
            e.packedSize = dataSize;
            e.headerOffset = offset;
            e.headerSize = dataOffset - offset;
            e.dataOffset = dataOffset;
            index.entries.push_back(std::move(e));
        } else if (type == rar5::headEnd) {
            return index;
        } else if ((flags & rar5::hflSkipIfUnknown) == 0) {
            corrupt(path, "unknown header type " + std::to_string(type));
        }
        offset = dataOffset + dataSize;
    }
}

}  // namespace piar
