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

struct FileFields {
    std::string name;
    std::uint64_t packedSize;
    std::size_t packedWidth;  // fixed, so the header can be patched in place after the data
    std::uint64_t unpackedSize;
    std::uint64_t mode;
    std::uint32_t mtime;
    std::uint32_t crc;
    std::uint64_t compression;
};

std::string fileHeader(const FileFields& f)
{
    std::string body;
    rar5::putVint(body, rar5::headFile);
    rar5::putVint(body, rar5::hflData);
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
    return sealHeader(body);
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

void ArchiveWriter::writeStart()
{
    out_.write(rar5::signature, sizeof rar5::signature);
    std::string body;
    rar5::putVint(body, rar5::headMain);
    rar5::putVint(body, 0);  // header flags
    rar5::putVint(body, 0);  // archive flags: single volume, not solid
    out_.write(sealHeader(body));
}

void ArchiveWriter::writeEnd()
{
    std::string body;
    rar5::putVint(body, rar5::headEnd);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);  // last volume
    out_.write(sealHeader(body));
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
        out_.write(buf.data(), n);
        total += n;
    }
}

std::uint64_t ArchiveWriter::compressData(int fd, const std::string& sourcePath, int level, std::uint64_t size,
                                          std::uint64_t dictionary, unsigned threads, std::uint32_t& crc)
{
    const CodecSettings settings = CodecSettings::forInput(level, size, dictionary);
    crc = 0;
    Compressor compressor(settings, threads, [this](const std::uint8_t* p, std::size_t n) { out_.write(p, n); });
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

    FileFields fields{storedName,
                      0,
                      rar5::vintWidth(size),
                      size,
                      static_cast<std::uint64_t>(st.st_mode),
                      static_cast<std::uint32_t>(std::clamp<std::int64_t>(st.st_mtime, 0, UINT32_MAX)),
                      0,
                      0};
    const auto compressionField = [&](int method) {
        return (std::uint64_t(method) << rar5::compMethodShift) |
               (std::uint64_t(method ? dictionaryField(dictionary) : 0) << rar5::compDictShift);
    };

    const std::uint64_t headerOffset = out_.offset();
    fields.compression = compressionField(level);
    out_.write(fileHeader(fields));
    std::uint64_t dataStart = out_.offset();
    std::uint64_t readBytes = level > 0 ? compressData(fd, sourcePath, level, size, dictionary, threads, fields.crc)
                                        : storeData(fd, sourcePath, fields.crc);
    if (level > 0 && out_.offset() - dataStart >= size) {
        // Incompressible: storing is smaller and faster to extract.
        if (::lseek(fd, 0, SEEK_SET) != 0)
            unreadable(sourcePath, "cannot rewind");
        out_.truncate(headerOffset);
        fields.compression = compressionField(0);
        out_.write(fileHeader(fields));
        dataStart = out_.offset();
        readBytes = storeData(fd, sourcePath, fields.crc);
    }
    if (readBytes != size) {
        errno = 0;
        unreadable(sourcePath, "file changed while being read");
    }
    fields.packedSize = out_.offset() - dataStart;
    out_.patch(headerOffset, fileHeader(fields));
    return fields.crc;
}

void ArchiveWriter::copyEntry(int sourceFd, const std::string& sourcePath, const IndexEntry& entry)
{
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
