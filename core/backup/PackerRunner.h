#pragma once
#include "core/backup/RunWaits.h"

#include <QByteArray>

#include <chrono>
#include <string>
#include <string_view>

namespace vyn {

// The packer writes a new archive beside it under this beginning and six characters, and
// renames it into place when it is complete.
inline constexpr std::string_view PackerTemporaryPrefix = ".piar-";

// The longest archive password the packer takes.
inline constexpr std::size_t MaxArchivePasswordBytes = 1024;

// The packer both programs carry: the piar executable embedded as the resource "Piar".
// Raises vyn::Error when the resource is missing.
QByteArray carriedPacker();

// How a packer run ended: packed, or why not (the time limit, the packer's exit status or
// signal with its last error line, no newer archive).
struct PackOutcome {
    bool packed = false;
    std::string reason;
};

// The packer written out to a file and run on backup files, one at a time, each run within a
// time limit. The packer's file, the backup file and the archive are named in a directory that
// no other account can write (the run's directory): their names are used as they are.
class PackerRunner {
public:
    PackerRunner(std::string packerPath, std::chrono::seconds timeLimit)
        : packerPath_(std::move(packerPath)), timeLimit_(timeLimit)
    {}

    const std::string& packerPath() const { return packerPath_; }

    // Writes the packer out byte for byte, owner-only and executable. A file of ours left at
    // the name is removed first; the new file is created exclusively and never through a link,
    // so a name another user holds in a shared directory is never written through or run.
    // Raises vyn::Error "Cannot create file "%s". %s" or "Cannot write file "%s". %s".
    void writeOut(const QByteArray& image) const;

    // Packs the backup file into the archive: the packer runs with "a", "-m5" when best, "-t"
    // when test, with a password "-hp -pfd3" (data and headers encrypted, the password on its
    // descriptor 3), the archive path and the backup file's bare name, in the backup file's
    // directory, without a shell, hidden, in a session of its own that dies with this process,
    // looked at every 100 ms. Packed when it ended within the time limit, exited with 0 and
    // left an archive whose time, at the two-second resolution of the archive's date format, is
    // later than before.
    //
    // A packer that passes the time limit, or is running when keepWaiting answers false, gets
    // SIGTERM and a few seconds to clean up before SIGKILL; whatever its session still holds
    // is ended and any temporary archive it left beside the archive is removed. Raises
    // RunStopped in the second case.
    // A password longer than MaxArchivePasswordBytes or holding a line break is not packed with.
    PackOutcome pack(
        const std::string& backupFile, const std::string& archivePath, bool best, bool test,
        const std::string& password = {}, const KeepWaiting& keepWaiting = [] { return true; }) const;

private:
    std::string packerPath_;
    std::chrono::seconds timeLimit_;
};

}  // namespace vyn
