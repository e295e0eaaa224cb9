#include "packer/archive/ArchiveUpdater.h"

#include "packer/archive/ArchiveTester.h"
#include "packer/archive/TempFile.h"
#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/ArchiveWriter.h"
#include "packer/format/Keychain.h"
#include "packer/format/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace piar {

namespace {

// The directory an archive lies in, and its name there.
struct Place {
    std::string directory;
    std::string leaf;
};

Place placeOf(const std::string& archivePath)
{
    const auto slash = archivePath.rfind('/');
    if (slash == std::string::npos)
        return {".", archivePath};
    return {slash == 0 ? "/" : archivePath.substr(0, slash), archivePath.substr(slash + 1)};
}

bool keepsAcrossUpdate(const IndexEntry& e, const std::set<std::string>& replaced)
{
    if (e.service)
        return e.name != "QO" && e.name != "RR";  // locator and recovery data describe the old layout
    return replaced.count(e.name) == 0;
}

}  // namespace

void updateArchive(const std::string& archivePath, const std::vector<FileToAdd>& files, const UpdateOptions& options)
{
    // The last of several same-named files wins, as replacing would do one by one.
    std::map<std::string, std::string> sources;
    std::vector<std::string> order;
    for (const auto& f : files) {
        if (sources.count(f.storedName) == 0)
            order.push_back(f.storedName);
        sources[f.storedName] = f.sourcePath;
    }
    std::set<std::string> replaced(order.begin(), order.end());

    ArchiveIndex old;
    FileDescriptor oldFile;
    struct stat st {};
    if (::lstat(archivePath.c_str(), &st) == 0) {
        // Encrypted archives are written whole, once: an update would have to decrypt and
        // encrypt again every header of the old one under a password it cannot check here.
        if (options.password)
            throw PiarError(ExitCode::ArchiveCorrupt,
                            archivePath + ": exists; an encrypted archive is only written new, never updated");
        old = ArchiveIndex::read(archivePath);
        if (old.encrypted || old.volume || old.solid)
            throw PiarError(ExitCode::ArchiveCorrupt,
                            archivePath + ": encrypted, solid and multi-volume archives cannot be updated");
        oldFile = FileDescriptor(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!oldFile.valid())
            throw PiarError(ExitCode::ArchiveCorrupt, archivePath + ": cannot open: " + std::strerror(errno));
    } else if (errno != ENOENT) {
        throw PiarError(ExitCode::ArchiveCorrupt, archivePath + ": " + std::strerror(errno));
    }

    const Place place = placeOf(archivePath);
    const FileDescriptor directory(::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        throw PiarError(ExitCode::WriteError, archivePath + ": cannot open its directory: " + std::strerror(errno));
    // Beside the archive, so the rename is atomic; the archive appears only when complete.
    // The test reads the new archive back with the keys it was written with, derived once.
    std::optional<Keychain> keychain;
    std::shared_ptr<const rar5::ArchiveKeys> keys;
    if (options.password) {
        keychain.emplace(options.password);
        keys = keychain->newKeys();
    }
    TempFile temp(directory.get(), place.directory);
    {
        OutputFile out(temp.releaseFd(), temp.path());
        ArchiveWriter writer(out, keys.get());
        writer.writeStart();
        for (const auto& e : old.entries)
            if (keepsAcrossUpdate(e, replaced))
                writer.copyEntry(oldFile.get(), archivePath, e);
        for (const auto& name : order)
            writer.addFile(name, sources[name], options.level, options.threads);
        writer.writeEnd();
        out.commit();
    }
    if (options.test)
        testArchive(temp.path(), sources, keychain ? &*keychain : nullptr);
    temp.commit(place.leaf, true);
}

}  // namespace piar
