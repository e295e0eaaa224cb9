#include "packer/format/ArchiveWriter.h"

#include "packer/base/Crc32.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/codec/Compressor.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/Rar5Container.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace piar {

namespace {

// Prepends the CRC and size fields to a header body (type onwards).
std::string sealHeader(const std::string& body)
{
    std::string sized;
    rar5::putVint(sized, body.size());
    sized += body;
    std::string out;
    rar5::putU32(out, crc32Of(sized.data(), sized.size()));
    return out + sized;
}

// The encryption record of a file header or the body of the encryption header: version, flags,
// KDF count, salt, the IV (a file's only), the check value.
std::string cryptFields(const rar5::ArchiveKeys& keys, std::uint64_t flags, const rar5::Iv* iv)
{
    std::string out;
    rar5::putVint(out, rar5::cryptVersionAes256);
    rar5::putVint(out, flags);
    out.push_back(static_cast<char>(keys.kdfLog()));
    out.append(reinterpret_cast<const char*>(keys.salt().data()), keys.salt().size());
    if (iv)
        out.append(reinterpret_cast<const char*>(iv->data()), iv->size());
    const rar5::CheckValue check = keys.checkValue();
    out.append(reinterpret_cast<const char*>(check.data()), check.size());
    return out;
}

struct FileFields {
    std::string name;
    std::uint64_t packedSize;
    std::size_t packedWidth;  // fixed, so the header can be patched in place after the data
    std::uint64_t unpackedSize;
    std::uint64_t mode;
    std::uint32_t mtime;
    std::uint32_t crc;
    std::uint64_t compression;
    const rar5::ArchiveKeys* keys;  // with a data IV: the entry is encrypted
    rar5::Iv dataIv;
};

std::string fileHeader(const FileFields& f)
{
    std::string extra;
    if (f.keys) {
        std::string record;
        rar5::putVint(record, rar5::extraCrypt);
        record += cryptFields(*f.keys, rar5::cryptCheckPresent | rar5::cryptTweakedChecksums, &f.dataIv);
        rar5::putVint(extra, record.size());
        extra += record;
    }
    std::string body;
    rar5::putVint(body, rar5::headFile);
    rar5::putVint(body, rar5::hflData | (extra.empty() ? 0 : rar5::hflExtra));
    if (!extra.empty())
        rar5::putVint(body, extra.size());
    rar5::putVintWidth(body, f.packedSize, f.packedWidth);
    rar5::putVint(body, rar5::fileUnixTime | rar5::fileCrc32);
    rar5::putVint(body, f.unpackedSize);
    rar5::putVint(body, f.mode);
    rar5::putU32(body, f.mtime);
    rar5::putU32(body, f.crc);
    rar5::putVint(body, f.compression);
    rar5::putVint(body, rar5::hostUnix);
    rar5::putVint(body, f.name.size());
    body += f.name;
    return sealHeader(body + extra);
}

[[noreturn]] void unreadable(const std::string& path, const char* what)
{
    throw PiarError(ExitCode::FileNotReadable,
                    path + ": " + what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

std::size_t readSource(int fd, const std::string& path, std::uint8_t* buf, std::size_t size)
{
    const long n = readSome(fd, buf, size);
    if (n < 0)
        unreadable(path, "read failed");
    return static_cast<std::size_t>(n);
}

// Smallest dictionary that covers the whole file, but no larger than the level's.
std::uint64_t dictionaryFor(std::uint64_t fileSize, std::uint64_t levelDictionary)
{
    std::uint64_t d = rar5::minDictionary;
    while (d < fileSize && d < levelDictionary)
        d <<= 1;
    return d;
}

unsigned dictionaryField(std::uint64_t dictionary)
{
    unsigned f = 0;
    while ((rar5::minDictionary << f) < dictionary)
        ++f;
    return f;
}

}  // namespace

std::string ArchiveWriter::stored(const std::string& sealed) const
{
    if (!keys_)
        return sealed;
    rar5::Iv iv{};
    rar5::randomFill(iv.data(), iv.size());
    std::string block(rar5::paddedSize(sealed.size()), '\0');
    std::memcpy(block.data(), sealed.data(), sealed.size());
    auto bytes = reinterpret_cast<unsigned char*>(block.data());
    rar5::CbcCipher(*keys_, iv, true).run(bytes, bytes, block.size());
    return std::string(reinterpret_cast<const char*>(iv.data()), iv.size()) + block;
}

void ArchiveWriter::writeStart()
{
    out_.write(rar5::signature, sizeof rar5::signature);
    if (keys_) {
        std::string body;
        rar5::putVint(body, rar5::headCrypt);
        rar5::putVint(body, 0);  // header flags
        body += cryptFields(*keys_, rar5::cryptCheckPresent, nullptr);
        out_.write(sealHeader(body));
    }
    std::string body;
    rar5::putVint(body, rar5::headMain);
    rar5::putVint(body, 0);  // header flags
    rar5::putVint(body, 0);  // archive flags: single volume, not solid
    out_.write(stored(sealHeader(body)));
}

void ArchiveWriter::writeEnd()
{
    std::string body;
    rar5::putVint(body, rar5::headEnd);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);  // last volume
    out_.write(stored(sealHeader(body)));
}

void ArchiveWriter::startData(const rar5::Iv& iv)
{
    if (keys_)
        dataCipher_.emplace(*keys_, iv, true);
    pending_.clear();
}

void ArchiveWriter::writeData(const void* data, std::size_t size)
{
    if (!dataCipher_)
        return out_.write(data, size);
    // Whole blocks are encrypted as they come; the rest waits for more data or the end.
    pending_.append(static_cast<const char*>(data), size);
    const std::size_t whole = pending_.size() / rar5::cipherBlock * rar5::cipherBlock;
    auto bytes = reinterpret_cast<unsigned char*>(pending_.data());
    dataCipher_->run(bytes, bytes, whole);
    out_.write(bytes, whole);
    pending_.erase(0, whole);
}

void ArchiveWriter::endData()
{
    if (dataCipher_ && !pending_.empty()) {
        pending_.resize(rar5::paddedSize(pending_.size()), '\0');
        auto bytes = reinterpret_cast<unsigned char*>(pending_.data());
        dataCipher_->run(bytes, bytes, pending_.size());
        out_.write(bytes, pending_.size());
    }
    pending_.clear();
    dataCipher_.reset();
}

std::uint64_t ArchiveWriter::storeData(int fd, const std::string& sourcePath, std::uint32_t& crc)
{
    std::vector<std::uint8_t> buf(1u << 20);
    std::uint64_t total = 0;
    crc = 0;
    for (;;) {
        const std::size_t n = readSource(fd, sourcePath, buf.data(), buf.size());
        if (n == 0)
            return total;
        crc = crc32Update(crc, buf.data(), n);
        writeData(buf.data(), n);
        total += n;
    }
}

std::uint64_t ArchiveWriter::compressData(int fd, const std::string& sourcePath, int level, std::uint64_t size,
                                          std::uint64_t dictionary, unsigned threads, std::uint32_t& crc)
{
    const CodecSettings settings = CodecSettings::forInput(level, size, dictionary);
    crc = 0;
    Compressor compressor(settings, threads, [this](const std::uint8_t* p, std::size_t n) { writeData(p, n); });
    return compressor.compress([&](std::uint8_t* buf, std::size_t size) {
        const std::size_t n = readSource(fd, sourcePath, buf, size);
        crc = crc32Update(crc, buf, n);
        return n;
    });
}

std::uint32_t ArchiveWriter::addFile(const std::string& storedName, const std::string& sourcePath, int level,
                                     unsigned threads, std::uint64_t dictionaryLimit)
{
    struct stat st {};
    const FileDescriptor file = openRegularFile(AT_FDCWD, sourcePath, sourcePath, st);
    const int fd = file.get();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0)
        level = 0;
    std::uint64_t levelDict = level > 0 ? CodecSettings::forLevel(level).dictionary : rar5::minDictionary;
    if (dictionaryLimit != 0)
        levelDict = std::clamp<std::uint64_t>(dictionaryLimit, rar5::minDictionary, levelDict);
    const std::uint64_t dictionary = dictionaryFor(size, levelDict);

    // Encrypted data is padded by up to 15 bytes: the packed size's width leaves room for them.
    FileFields fields{storedName,
                      0,
                      rar5::vintWidth(keys_ ? size + rar5::cipherBlock : size),
                      size,
                      static_cast<std::uint64_t>(st.st_mode),
                      static_cast<std::uint32_t>(std::clamp<std::int64_t>(st.st_mtime, 0, UINT32_MAX)),
                      0,
                      0,
                      keys_,
                      {}};
    const auto compressionField = [&](int method) {
        return (std::uint64_t(method) << rar5::compMethodShift) |
               (std::uint64_t(method ? dictionaryField(dictionary) : 0) << rar5::compDictShift);
    };

    const std::uint64_t headerOffset = out_.offset();
    fields.compression = compressionField(level);
    // A fresh IV for each stream of data and each writing of a header: none is used twice.
    const auto begin = [&] {
        if (keys_)
            rar5::randomFill(fields.dataIv.data(), fields.dataIv.size());
        out_.write(stored(fileHeader(fields)));
        startData(fields.dataIv);
        return out_.offset();
    };
    std::uint64_t dataStart = begin();
    std::uint32_t crc = 0;
    std::uint64_t readBytes = level > 0 ? compressData(fd, sourcePath, level, size, dictionary, threads, crc)
                                        : storeData(fd, sourcePath, crc);
    endData();
    if (level > 0 && out_.offset() - dataStart >= size) {
        // Incompressible: storing is smaller and faster to extract.
        if (::lseek(fd, 0, SEEK_SET) != 0)
            unreadable(sourcePath, "cannot rewind");
        out_.truncate(headerOffset);
        fields.compression = compressionField(0);
        dataStart = begin();
        readBytes = storeData(fd, sourcePath, crc);
        endData();
    }
    if (readBytes != size) {
        errno = 0;
        unreadable(sourcePath, "file changed while being read");
    }
    fields.packedSize = out_.offset() - dataStart;
    fields.crc = keys_ ? keys_->tweakedCrc(crc) : crc;
    out_.patch(headerOffset, stored(fileHeader(fields)));
    return crc;
}

void ArchiveWriter::copyEntry(int sourceFd, const std::string& sourcePath, const IndexEntry& entry)
{
    if (keys_ || entry.crypt)
        throw PiarError(ExitCode::Internal, sourcePath + ": encrypted entries are not copied");
    std::vector<std::uint8_t> buf(1u << 20);
    std::uint64_t offset = entry.headerOffset;
    std::uint64_t left = entry.headerSize + entry.packedSize;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (readAt(sourceFd, buf.data(), want, offset) != static_cast<long>(want))
            throw PiarError(ExitCode::ArchiveCorrupt, sourcePath + ": cannot read archive");
        out_.write(buf.data(), want);
        offset += want;
        left -= want;
    }
}

}  // namespace piar
