#include "packer/format/LibarchiveReader.h"

#include "packer/base/BlockPipe.h"
#include "packer/base/PiarError.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <sys/stat.h>

namespace piar {

LibarchiveReader::LibarchiveReader(const std::string& path) : path_(path), archive_(archive_read_new())
{
    archive_read_support_format_rar5(archive_);
    if (archive_read_open_filename(archive_, path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": " + archive_error_string(archive_));
}

LibarchiveReader::LibarchiveReader(const std::string& path, ByteSource source)
    : path_(path), source_(std::move(source)), sourceBuffer_(1u << 18), archive_(archive_read_new())
{
    archive_read_support_format_rar5(archive_);
    if (archive_read_open(archive_, this, nullptr, &LibarchiveReader::readCallback, nullptr) != ARCHIVE_OK)
        fail(ExitCode::ArchiveCorrupt, "cannot open");
}

long LibarchiveReader::readCallback(struct archive* a, void* self, const void** buffer)
{
    auto* reader = static_cast<LibarchiveReader*>(self);
    *buffer = reader->sourceBuffer_.data();
    // An exception must not pass through libarchive's C code: it is kept and thrown again.
    try {
        return static_cast<long>(reader->source_(reader->sourceBuffer_.data(), reader->sourceBuffer_.size()));
    } catch (...) {
        reader->sourceError_ = std::current_exception();
        archive_set_error(a, EIO, "read failed");
        return ARCHIVE_FATAL;
    }
}

void LibarchiveReader::fail(ExitCode code, const char* fallback)
{
    if (sourceError_)
        std::rethrow_exception(sourceError_);
    const char* err = archive_error_string(archive_);
    throw PiarError(code, path_ + ": " + (err ? err : fallback));
}

LibarchiveReader::~LibarchiveReader() { archive_read_free(archive_); }

bool LibarchiveReader::next()
{
    const int r = archive_read_next_header(archive_, &entry_);
    if (r == ARCHIVE_EOF)
        return false;
    if (r != ARCHIVE_OK)
        fail(ExitCode::ArchiveCorrupt, "unreadable header");
    return true;
}

std::string LibarchiveReader::name() const
{
    const char* n = archive_entry_pathname_utf8(entry_);
    if (!n)
        n = archive_entry_pathname(entry_);
    return n ? n : "";
}

bool LibarchiveReader::isDirectory() const { return archive_entry_filetype(entry_) == AE_IFDIR; }
bool LibarchiveReader::isRegular() const { return archive_entry_filetype(entry_) == AE_IFREG; }
unsigned LibarchiveReader::mode() const { return archive_entry_perm(entry_); }
std::int64_t LibarchiveReader::mtime() const { return archive_entry_mtime(entry_); }

void LibarchiveReader::readData(const std::function<void(const void*, std::size_t)>& consume)
{
    static const char zeros[4096] = {};
    BlockPipe pipe(consume);
    la_int64_t expected = 0;
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(archive_, &buf, &size, &offset);
        if (r == ARCHIVE_EOF)
            return pipe.finish();
        if (r != ARCHIVE_OK) {
            if (sourceError_)
                std::rethrow_exception(sourceError_);
            const char* err = archive_error_string(archive_);
            throw PiarError(ExitCode::TestFailed, path_ + ": " + name() + ": " + (err ? err : "data error"));
        }
        // A gap stands for zero bytes.
        while (expected < offset) {
            const auto n = static_cast<std::size_t>(std::min<la_int64_t>(offset - expected, sizeof zeros));
            pipe.push(zeros, n);
            expected += static_cast<la_int64_t>(n);
        }
        if (size > 0)
            pipe.push(buf, size);
        expected = offset + static_cast<la_int64_t>(size);
    }
}

}  // namespace piar
