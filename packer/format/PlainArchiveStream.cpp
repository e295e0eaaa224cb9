#include "packer/format/PlainArchiveStream.h"

#include "packer/base/Crc32.h"
#include "packer/base/PiarError.h"
#include "packer/format/Rar5Container.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace piar {

namespace {

constexpr std::size_t readChunk = 1u << 18;

std::string sealed(const std::string& body)
{
    std::string sized;
    rar5::putVint(sized, body.size());
    sized += body;
    std::string out;
    rar5::putU32(out, crc32Of(sized.data(), sized.size()));
    return out + sized;
}

std::string plainMainHeader()
{
    std::string body;
    rar5::putVint(body, rar5::headMain);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);
    return sealed(body);
}

std::string plainEndHeader()
{
    std::string body;
    rar5::putVint(body, rar5::headEnd);
    rar5::putVint(body, 0);
    rar5::putVint(body, 0);
    return sealed(body);
}

// Decrypts `size` bytes at `offset` of an entry's encrypted data without the bytes before them:
// in CBC a block needs only the ciphertext block before it (the IV before the first).
void decryptAt(int fd, const IndexEntry& e, rar5::CbcCipher& cipher, std::uint64_t offset, unsigned char* out,
               std::size_t size, const std::string& path)
{
    const std::uint64_t first = offset / rar5::cipherBlock * rar5::cipherBlock;
    const std::uint64_t end = std::min<std::uint64_t>(rar5::paddedSize(offset + size), e.packedSize);
    rar5::Iv iv = e.crypt->iv;
    if (first > 0 && readAt(fd, iv.data(), iv.size(), e.dataOffset + first - rar5::cipherBlock) != long(iv.size()))
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": archive is truncated inside file data");
    unsigned char blocks[32] = {};
    const auto length = static_cast<std::size_t>(end - first);
    if (length > sizeof blocks || readAt(fd, blocks, length, e.dataOffset + first) != long(length))
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": archive is truncated inside file data");
    cipher.restart(iv);
    cipher.run(blocks, blocks, length);
    std::memcpy(out, blocks + (offset - first), size);
}

// The length of an encrypted entry's compressed data without the padding after it: libarchive
// reads block after block until the data's end, so the plain archive must end the data where its
// last block ends. Only the block headers are decrypted (flags, check byte, 1-3 bytes of size):
// the flags say where the size ends and which block is the last.
std::uint64_t compressedLength(int fd, const IndexEntry& e, const std::string& path)
{
    rar5::CbcCipher cipher(*e.crypt->keys, e.crypt->iv, false);
    std::uint64_t pos = 0;
    while (pos + 3 <= e.packedSize) {
        unsigned char head[5] = {};
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, e.packedSize - pos));
        decryptAt(fd, e, cipher, pos, head, n, path);
        const unsigned sizeBytes = ((head[0] >> 3) & 3) + 1;
        if (2 + sizeBytes > n)
            break;
        std::uint64_t blockSize = 0;
        for (unsigned i = 0; i < sizeBytes; ++i)
            blockSize |= std::uint64_t(head[2 + i]) << (8 * i);
        pos += 2 + sizeBytes + blockSize;
        if (head[0] & 0x40)
            return std::min(pos, e.packedSize);
    }
    return e.packedSize;  // no last block: damaged, and libarchive will say so
}

// The bytes of an entry's data that the plain archive carries: a stored entry's own size and
// compressed data up to its last block (encrypted data is padded), plain data as it is.
std::uint64_t plainDataSize(int fd, const IndexEntry& e, const std::string& path)
{
    if (!e.crypt)
        return e.packedSize;
    if (e.packedSize % rar5::cipherBlock != 0)
        throw PiarError(ExitCode::ArchiveCorrupt,
                        path + ": " + e.name + ": encrypted data is not a whole number of blocks");
    if (e.method == 0)
        return std::min(e.unpackedSize, e.packedSize);
    return compressedLength(fd, e, path);
}

std::string plainFileHeader(const IndexEntry& e, std::uint64_t dataSize)
{
    std::string extra;
    if (e.redirection != rar5::Redirection::None) {
        std::string record;
        rar5::putVint(record, rar5::extraRedirection);
        rar5::putVint(record, static_cast<std::uint64_t>(e.redirection));
        rar5::putVint(record, 0);
        rar5::putVint(record, e.linkTarget.size());
        record += e.linkTarget;
        rar5::putVint(extra, record.size());
        extra += record;
    }
    const bool plainCrc = e.crc && !(e.crypt && e.crypt->tweakedChecksums);
    std::string body;
    rar5::putVint(body, rar5::headFile);
    rar5::putVint(body, rar5::hflData | (extra.empty() ? 0 : rar5::hflExtra));
    if (!extra.empty())
        rar5::putVint(body, extra.size());
    rar5::putVint(body, dataSize);
    rar5::putVint(body, (e.directory ? rar5::fileDirectory : 0) | (e.mtime ? rar5::fileUnixTime : 0) |
                            (plainCrc ? rar5::fileCrc32 : 0));
    rar5::putVint(body, e.unpackedSize);
    rar5::putVint(body, e.attributes);
    if (e.mtime)
        rar5::putU32(body, *e.mtime);
    if (plainCrc)
        rar5::putU32(body, *e.crc);
    rar5::putVint(body, e.compression);
    rar5::putVint(body, e.hostOs);
    rar5::putVint(body, e.name.size());
    body += e.name;
    return sealed(body + extra);
}

}  // namespace

PlainArchiveStream::PlainArchiveStream(const std::string& path, const ArchiveIndex& index)
    : path_(path), file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (!file_.valid())
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": cannot open: " + std::strerror(errno));
    parts_.push_back(
        {std::string(reinterpret_cast<const char*>(rar5::signature), sizeof rar5::signature) + plainMainHeader()});
    for (const auto& e : index.entries) {
        if (e.service)
            continue;
        if (e.crypt && !e.crypt->keys)
            throw PiarError(ExitCode::Internal, path + ": an encrypted entry without its keys");
        const std::uint64_t dataSize = plainDataSize(file_.get(), e, path);
        parts_.push_back({plainFileHeader(e, dataSize)});
        parts_.push_back({{}, &e, dataSize});
    }
    parts_.push_back({plainEndHeader()});
}

std::size_t PlainArchiveStream::readData(Part& part, unsigned char* out, std::size_t size)
{
    const IndexEntry& e = *part.entry;
    if (bufferStart_ == buffer_.size()) {
        // Read and decrypt the next chunk; whole blocks, so the cipher runs on from chunk to chunk.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(e.packedSize - read_, readChunk));
        buffer_.resize(want);
        bufferStart_ = 0;
        if (want == 0 || readAt(file_.get(), buffer_.data(), want, e.dataOffset + read_) != static_cast<long>(want))
            throw PiarError(ExitCode::ArchiveCorrupt, path_ + ": archive is truncated inside file data");
        read_ += want;
        if (e.crypt) {
            if (want % rar5::cipherBlock != 0)
                throw PiarError(ExitCode::ArchiveCorrupt,
                                path_ + ": " + e.name + ": encrypted data is not a whole number of blocks");
            if (!cipher_)
                cipher_.emplace(*e.crypt->keys, e.crypt->iv, false);
            cipher_->run(buffer_.data(), buffer_.data(), want);
        }
    }
    const std::size_t n =
        std::min({size, buffer_.size() - bufferStart_, static_cast<std::size_t>(part.length - done_)});
    std::memcpy(out, buffer_.data() + bufferStart_, n);
    bufferStart_ += n;
    return n;
}

std::size_t PlainArchiveStream::read(void* data, std::size_t size)
{
    auto out = static_cast<unsigned char*>(data);
    std::size_t filled = 0;
    while (filled < size && part_ < parts_.size()) {
        Part& part = parts_[part_];
        const std::uint64_t length = part.entry ? part.length : part.bytes.size();
        if (done_ == length) {
            ++part_;
            done_ = read_ = 0;
            cipher_.reset();
            buffer_.clear();
            bufferStart_ = 0;
            continue;
        }
        std::size_t n = 0;
        if (part.entry) {
            n = readData(part, out + filled, size - filled);
        } else {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(size - filled, length - done_));
            std::memcpy(out + filled, part.bytes.data() + done_, n);
        }
        done_ += n;
        filled += n;
    }
    return filled;
}

std::unique_ptr<LibarchiveReader> openEntryReader(const std::string& path, const ArchiveIndex& index)
{
    if (!index.encrypted)
        return std::make_unique<LibarchiveReader>(path);
    auto stream = std::make_shared<PlainArchiveStream>(path, index);
    return std::make_unique<LibarchiveReader>(
        path, [stream](void* data, std::size_t size) { return stream->read(data, size); });
}

}  // namespace piar
