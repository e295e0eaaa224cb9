#include "packer/archive/ArchiveUpdater.h"

#include "packer/archive/ArchiveTester.h"
#include "packer/base/PiarError.h"
#include "packer/format/ArchiveIndex.h"
#include "packer/format/ArchiveWriter.h"
#include "packer/format/OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace piar {

namespace {

// The temporary archive of this process, removed when a signal ends the run.
char pendingTemp[4096];

extern "C" void removePendingTemp(int sig)
{
    if (pendingTemp[0] != '\0')
        ::unlink(pendingTemp);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class TempArchive {
public:
    explicit TempArchive(const std::string& archivePath)
    {
        std::string pattern = archivePath + ".piar-XXXXXX";
        if (pattern.size() >= sizeof pendingTemp)
            throw PiarError(ExitCode::WriteError, archivePath + ": path too long");
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkstemp creates the file exclusively with owner-only permissions.
        fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw PiarError(ExitCode::WriteError,
                            archivePath + ": cannot create temporary file: " + std::strerror(errno));
        path_ = buf.data();
        std::strcpy(pendingTemp, path_.c_str());
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(sig, removePendingTemp);
    }

    ~TempArchive()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        pendingTemp[0] = '\0';
    }

    int releaseFd()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    const std::string& path() const { return path_; }

    void renameTo(const std::string& archivePath)
    {
        if (::rename(path_.c_str(), archivePath.c_str()) != 0)
            throw PiarError(ExitCode::WriteError,
                            archivePath + ": cannot rename temporary archive: " + std::strerror(errno));
        path_.clear();
        pendingTemp[0] = '\0';
        syncDirectoryOf(archivePath);
    }

private:
    static void syncDirectoryOf(const std::string& file)
    {
        const auto slash = file.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    int fd_ = -1;
    std::string path_;
};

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
    int oldFd = -1;
    struct stat st {};
    if (::lstat(archivePath.c_str(), &st) == 0) {
        old = ArchiveIndex::read(archivePath);
        if (old.encrypted || old.volume || old.solid)
            throw PiarError(ExitCode::ArchiveCorrupt,
                            archivePath + ": encrypted, solid and multi-volume archives cannot be updated");
        oldFd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (oldFd < 0)
            throw PiarError(ExitCode::ArchiveCorrupt, archivePath + ": cannot open: " + std::strerror(errno));
    } else if (errno != ENOENT) {
        throw PiarError(ExitCode::ArchiveCorrupt, archivePath + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{oldFd};

    TempArchive temp(archivePath);
    {
        OutputFile out(temp.releaseFd(), temp.path());
        ArchiveWriter writer(out);
        writer.writeStart();
        for (const auto& e : old.entries)
            if (keepsAcrossUpdate(e, replaced))
                writer.copyEntry(oldFd, archivePath, e);
        for (const auto& name : order)
            writer.addFile(name, sources[name], options.level, options.threads);
        writer.writeEnd();
        out.commit();
    }
    if (options.test)
        testArchive(temp.path(), sources);
    temp.renameTo(archivePath);
}

}  // namespace piar
