#include "core/backup/ArchiveStore.h"

#include "core/backup/RestoreTest.h"
#include "core/backup/RunDirectory.h"
#include "platform/Administrators.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/FileIo.h"
#include "platform/LetterCase.h"
#include "platform/ProgramPaths.h"
#include "platform/ReplacementFile.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vyn {

namespace {

// Store directories the run makes belong to the administrators' group, and so does every
// archive it writes, whoever runs it: a member's manual run and the service's runs replace
// each other's archives. (Given explicitly, not through a set-group-ID directory: the service
// manager's unit forbids making those.)
constexpr mode_t StoreDirectoryMode = 0770;
// Archives: their owner and the administrators read them, nobody else.
constexpr mode_t ArchiveMode = 0640;
// Backup files in the run's directory: the run's account alone.
constexpr mode_t BackupFileMode = 0600;

std::string withoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == PathDelim)
        path.pop_back();
    return path;
}

std::optional<Directory> makeStoreDirectory(const Directory& parent, const std::string& name)
{
    bool made = false;
    std::optional<Directory> directory = parent.makeDirectory(name, StoreDirectoryMode, &made);
    if (directory && made)
        giveToAdministrators(directory->fd());
    return directory;
}

// The directory at a configured path, made (one level: the parent must exist) when missing.
std::optional<Directory> openOrMake(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (std::optional<Directory> directory = Directory::open(path); directory || errno != ENOENT)
        return directory;
    const std::string trimmed = withoutTrailingSeparators(path);
    const std::optional<Directory> parent = Directory::open(extractFilePath(trimmed));
    if (!parent)
        return std::nullopt;
    return makeStoreDirectory(*parent, extractFileName(trimmed));
}

double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The scratch database of a restore test is named after the database and ends so.
constexpr std::string_view ScratchDatabaseSuffix = ".restore-test.fdb";

// What a killed run's restore test can leave on the share.
bool isScratchDatabaseName(const std::string& name) { return name.ends_with(ScratchDatabaseSuffix); }

// What an interrupted run can leave in a store: a slot's pending copy ("<slot>.part"), or an
// archive of the packer that packed into the store itself before runs packed in their own
// directory (".piar-" and six characters).
bool isLeftoverName(const std::string& name)
{
    return name.ends_with(".rar.part") ||
           (name.starts_with(PackerTemporaryPrefix) && name.size() == PackerTemporaryPrefix.size() + 6);
}

}  // namespace

// Where the backup file comes from: the share (Net_BackDir) or the local server's folder in
// the run's directory, with the owners its file may have.
struct ArchiveStore::Source {
    const Directory* directory;
    std::string path;
    std::function<bool(uid_t)> ownerExpected;
};

ArchiveStore::ArchiveStore(const RunSettings& settings, std::string serverName, const RunDirectory& run,
                           ActivityLog log, PackerRunner packer, WaitHook whileWaiting)
    : settings_(settings),
      serverName_(std::move(serverName)),
      run_(run),
      layout_(settings.destDir, settings.mirrorDir),
      serverBackupDir_(withServerSeparator(settings.fbBackPath)),
      log_(std::move(log)),
      packer_(std::move(packer)),
      whileWaiting_(std::move(whileWaiting)),
      archivePassword_(plainArchivePassword(settings))
{}

std::string ArchiveStore::pendingName(const std::string& slot) { return slot + ".part"; }

bool ArchiveStore::failed(const std::string& message, const std::string& reason) const
{
    log_.add(message);
    log_.add(reasonLine(reason));
    failureLines_.push_back(message);
    failureLines_.push_back(reasonLine(reason));
    if (report_ && report_->failure.empty()) {
        report_->failure = message;
        report_->reason = reason;
    }
    return false;
}

bool ArchiveStore::prepare()
{
    // The root and the mirror are where the settings say; the stores are names in the root.
    std::optional<Directory> root = openOrMake(settings_.destDir);
    if (!root)
        return failed("Dir " + settings_.destDir + " not exists", fileErrorText(errno));
    if (!settings_.mirrorDir.empty()) {
        mirror_ = openOrMake(settings_.mirrorDir);
        if (!mirror_)
            return failed("MirrorDir " + settings_.mirrorDir + " not exists", fileErrorText(errno));
    }
    for (const auto& [store, name] : {std::pair{&days_, "Days"}, {&weeks_, "Weeks"}, {&months_, "Months"}}) {
        *store = makeStoreDirectory(*root, name);
        if (!*store)
            return failed("Dir " + root->pathOf(name) + " not exists", fileErrorText(errno));
    }
    for (const std::optional<Directory>* store : {&days_, &weeks_, &months_, &mirror_})
        if (*store)
            removeLeftovers(**store, isLeftoverName);
    if (!settings_.netBackDir.empty()) {
        share_ = Directory::open(settings_.netBackDir);
        if (!share_)
            shareProblem_ = format("The directory \"%s\" cannot be opened. %s", settings_.netBackDir.c_str(),
                                   systemErrorText(errno).c_str());
        else
            removeLeftovers(*share_, isScratchDatabaseName);
    }
    return true;
}

bool ArchiveStore::foldsLetterCase() const
{
    for (const std::optional<Directory>* store : {&days_, &weeks_, &months_, &mirror_})
        if (*store && vyn::foldsLetterCase((*store)->fd()))
            return true;
    return false;
}

void ArchiveStore::removeLeftovers(const Directory& store, bool (*isLeftover)(const std::string&)) const
{
    for (const std::string& name : store.entries()) {
        if (isLeftover(name)) {
            // Only files of those names: a link or anything else there is not the run's to touch.
            const std::optional<struct stat> entry = store.entryStatus(name);
            if (entry && S_ISREG(entry->st_mode) && store.removeFile(name))
                log_.add("Removed " + store.pathOf(name) + ", left by an interrupted run");
        } else if (const std::optional<std::string> target = ReplacementFile::targetOfPrivateDirectory(name);
                   target && target->ends_with(".rar") && ReplacementFile::removeLeftPrivateDirectory(store, name)) {
            // The private directory an archive passes through into its slot, when a run stopped
            // just then.
            log_.add("Removed " + store.pathOf(name) + ", left by an interrupted run");
        }
    }
}

bool ArchiveStore::clearStale(const Directory& directory, const std::string& name) const
{
    // A directory at the name is no stale file: the step that needs the name reports it.
    if (directory.removeFile(name) || errno == EISDIR)
        return true;
    return failed("Cannot delete " + directory.pathOf(name), directory.whyNotOpened(name, errno));
}

std::optional<FileDescriptor> ArchiveStore::takeBackupFile(const Source& source, const std::string& name,
                                                           bool keepOnShare) const
{
    auto notThere = [&](const std::string& reason) {
        failed("File " + source.path + " not exists!", reason);
        return std::nullopt;
    };
    if (!source.directory)
        return notThere(shareProblem_);
    FileDescriptor fd = source.directory->openFile(name, O_RDONLY);
    if (!fd && errno == ENOENT)
        return notThere("The server reported the backup as done, but no file is at that name");
    if (!fd)
        return notThere(source.directory->whyNotOpened(name, errno));
    if (const std::string problem = fileProblem(fd.get(), source.ownerExpected); !problem.empty())
        return notThere(problem);

    const Directory& runDirectory = run_.directory();
    auto notCopied = [&](const std::string& reason) {
        failed("File " + source.path + " not copied to TempDir!", reason);
        return std::nullopt;
    };
    if (source.directory == &run_.serverFolder()) {
        // The local server's file leaves the folder the server may write, checked again where it
        // arrives: the name may have been swapped between the look and the move.
        if (!source.directory->rename(name, runDirectory, name))
            return notCopied(systemErrorText(errno));
        if (!runDirectory.holds(name, fd.get()))
            return notCopied("It was replaced while it was taken");
        return fd;
    }

    // From the share: a copy no larger than the run's file system can take, then the share's
    // file is removed, and only that one.
    struct stat info {};
    struct statvfs space {};
    if (::fstat(fd.get(), &info) != 0 || ::fstatvfs(runDirectory.fd(), &space) != 0)
        return notCopied(systemErrorText(errno));
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (static_cast<std::uint64_t>(info.st_size) > free)
        return notCopied(format("It has %lld bytes, more than the %llu bytes free in \"%s\"",
                                static_cast<long long>(info.st_size), static_cast<unsigned long long>(free),
                                runDirectory.path().c_str()));
    FileDescriptor copy = runDirectory.createFile(name, BackupFileMode);
    if (!copy)
        return notCopied(runDirectory.whyNotOpened(name, errno));
    if (!copyAll(fd.get(), copy.get(), free) || !copy.close()) {
        const int error = errno;
        runDirectory.removeFile(name);
        return notCopied(systemErrorText(error));
    }
    if (!keepOnShare && !removeFromShare(source, name, fd.get()))
        return std::nullopt;
    return fd;
}

bool ArchiveStore::removeFromShare(const Source& source, const std::string& name, int fd) const
{
    if (source.directory->removeFileHolding(name, fd))
        return true;
    return failed("Cannot delete " + source.path,
                  errno == EBUSY ? "Another file took its name while it was copied; that file is left alone"
                                 : systemErrorText(errno));
}

std::string ArchiveStore::placeArchive(int archive, const Directory& directory, const std::string& slot) const
{
    const std::string pending = pendingName(slot);
    if (!directory.removeFile(pending))
        return format("\"%s\" is in the way. %s", directory.pathOf(pending).c_str(), systemErrorText(errno).c_str());
    std::optional<ReplacementFile> copy = ReplacementFile::create(directory, slot, ArchiveMode, pending);
    if (!copy)
        return format("The pending copy \"%s\" could not be made. %s", directory.pathOf(pending).c_str(),
                      directory.whyNotOpened(pending, errno).c_str());
    giveToAdministrators(copy->fd());
    if (::lseek(archive, 0, SEEK_SET) != 0 || !copyAll(archive, copy->fd()) || !copy->commit())
        // Whoever else writes the store may rename a file of theirs over the pending copy while
        // it is written: that file is never put in the slot.
        return errno == EBUSY ? format("Another file took the name \"%s\" or the slot's while the archive was "
                                       "put in place: the new archive is not in the slot",
                                       directory.pathOf(pending).c_str())
                              : systemErrorText(errno);
    return {};
}

bool ArchiveStore::backUp(const std::string& database, const std::string& user, const std::string& password,
                          DatabaseReport& report) const
{
    report = DatabaseReport{database, now()};
    report_ = &report;
    const struct Forget {
        DatabaseReport*& report;
        ~Forget() { report = nullptr; }
    } forget{report_};

    const StoreCalendar calendar = StoreCalendar::of(report.started.date());
    const std::string DbName = databaseFileName(database);
    const std::string BackupName = backupFileName(DbName);
    const std::string baseName = archiveBaseName(BackupName);
    const SlotPaths archives = layout_.slotsFor(calendar, baseName);
    const std::string dayName = extractFileName(archives.day);
    const std::string scratchName = baseName + std::string(ScratchDatabaseSuffix);

    // Where this machine finds the file the server writes: the share, or the local server's
    // folder in the run's directory.
    const Directory& serverFolder = run_.serverFolder();
    const std::optional<uid_t> serverAccount = run_.serverAccount();
    const bool onShare = !settings_.netBackDir.empty();
    const Source source =
        !onShare
            ? Source{&serverFolder, serverFolder.pathOf(BackupName),
                     [serverAccount](uid_t owner) {
                         return owner == 0 || owner == ::geteuid() || (serverAccount && owner == *serverAccount);
                     }}
            : Source{share_ ? &*share_ : nullptr, includeTrailingPathDelimiter(settings_.netBackDir) + BackupName, {}};

    // Slots are never emptied beforehand: each is replaced only by a complete new archive, so
    // what has to go first are stale pending files of an earlier, interrupted run; and the
    // backup file's name is cleared, so that what stands there after the server's backup
    // appeared during this run (with the scratch database of a restore test killed there).
    if (mirror_ && !clearStale(*mirror_, pendingName(extractFileName(archives.mirror))))
        return false;
    if (source.directory && !clearStale(*source.directory, BackupName))
        return false;
    if (source.directory && settings_.testRestore && !clearStale(*source.directory, scratchName))
        return false;
    if (!clearStale(*days_, pendingName(dayName)))
        return false;

    log_.add("Start backup " + DbName);

    const ServiceLogin login{serverName_, user, password};
    const std::string serverDirectory = serverBackupDir_.empty() ? serverFolder.path() : serverBackupDir_;
    const std::string ServerBackupPath = serverDirectory + BackupName;
    const auto serverStarted = std::chrono::steady_clock::now();
    const ServiceOutcome server = backUpOnServer(login, database, ServerBackupPath, settings_.serverBackupTimeout,
                                                 [this] { return whileWaiting_(RunWait::Server); });
    report.serverSeconds = secondsSince(serverStarted);
    switch (server.result) {
    case ServiceResult::Done:
        break;
    case ServiceResult::Stopped:
        throw RunStopped("Backup run stopped during the backup of " + DbName);
    case ServiceResult::TimedOut:
        return failed("Backup of " + databaseNameInError(database) + " error!",
                      format("The server did not finish the backup within %lld s",
                             static_cast<long long>(settings_.serverBackupTimeout.count())));
    case ServiceResult::Failed:
        return failed("Backup of " + databaseNameInError(database) + " error!", server.reason);
    }

    // A restore test reads the backup file where the server wrote it; on a share that file
    // stays until the test is done.
    const std::optional<FileDescriptor> backupFile =
        takeBackupFile(source, BackupName, onShare && settings_.testRestore);
    if (!backupFile)
        return false;
    const Directory& runDirectory = run_.directory();

    log_.add("Start pack " + BackupName);
    // The test's scratch database goes on every way out of here, after the test has ended.
    const struct RemoveScratch {
        const Directory* place;
        std::string name;
        ~RemoveScratch()
        {
            if (place)
                place->removeFile(name);
        }
    } removeScratch{!settings_.testRestore ? nullptr : onShare ? &*share_ : &serverFolder, scratchName};
    std::optional<RestoreTest> restoreTest;
    if (settings_.testRestore)
        restoreTest.emplace(login, onShare ? ServerBackupPath : runDirectory.pathOf(BackupName),
                            (onShare ? serverDirectory : serverFolder.path()) + scratchName,
                            settings_.serverBackupTimeout);

    const auto packStarted = std::chrono::steady_clock::now();
    const PackOutcome packing =
        packer_.pack(runDirectory.pathOf(BackupName), runDirectory.pathOf(dayName), settings_.packBest,
                     settings_.packTest, archivePassword_, [this] { return whileWaiting_(RunWait::Packer); });
    report.packSeconds = secondsSince(packStarted);
    if (!packing.packed)
        return failed("Pack of " + BackupName + " error!", packing.reason);
    const FileDescriptor archive = runDirectory.openFile(dayName, O_RDONLY);
    if (!archive)
        return failed("File " + runDirectory.pathOf(dayName) + " not exists!",
                      runDirectory.whyNotOpened(dayName, errno));

    if (!placeInSlots(archive.get(), calendar, archives))
        return false;
    struct stat archived {};
    if (::fstat(archive.get(), &archived) == 0)
        report.archiveBytes = static_cast<std::uint64_t>(archived.st_size);

    // Where the archive went and what it took, for whoever reads the log to find it.
    log_.add(format("Archived %s: %llu bytes; %s took %.1f s", archives.day.c_str(),
                    static_cast<unsigned long long>(report.archiveBytes.value_or(0)), DbName.c_str(),
                    static_cast<double>(report.started.msecsTo(now())) / 1000.0));
    log_.add("Back and Pack " + baseName + " success!");
    // The run's directory keeps neither for the next database (the backup file once a restore
    // test has read it).
    const struct RemoveRunFiles {
        const Directory& directory;
        const std::string& backupFile;
        const std::string& archive;
        ~RemoveRunFiles()
        {
            directory.removeFile(backupFile);
            directory.removeFile(archive);
        }
    } removeRunFiles{runDirectory, BackupName, dayName};

    // The archive is in place; a failed restore test leaves it there, but the database does not
    // count as backed up.
    report.succeeded = !restoreTest || takeRestoreTest(*restoreTest, DbName, report);
    if (restoreTest && onShare && !removeFromShare(source, BackupName, backupFile->get()))
        report.succeeded = false;
    return true;
}

bool ArchiveStore::placeInSlots(int archive, const StoreCalendar& calendar, const SlotPaths& archives) const
{
    if (const std::string problem = placeArchive(archive, *days_, extractFileName(archives.day)); !problem.empty())
        return failed("Cannot replace " + archives.day, problem);
    struct Copy {
        bool due;
        const std::optional<Directory>& directory;
        const std::string& slot;
        const char* kind;
    };
    for (const Copy& copy : {Copy{calendar.dayOfWeek == 7, weeks_, archives.week, "week"},
                             Copy{calendar.isMonthEnd, months_, archives.month, "month"},
                             Copy{bool(mirror_), mirror_, archives.mirror, "mirror"}})
        if (copy.due)
            if (const std::string problem = placeArchive(archive, *copy.directory, extractFileName(copy.slot));
                !problem.empty())
                return failed(std::string("File ") + copy.kind + " " + copy.slot + " not copied!", problem);
    return true;
}

bool ArchiveStore::takeRestoreTest(RestoreTest& test, const std::string& DbName, DatabaseReport& report) const
{
    const RestoreTestOutcome tested = test.finish([this] { return whileWaiting_(RunWait::Server); });
    if (tested.stopped)
        throw RunStopped("Backup run stopped during the restore test of " + DbName);
    report.restoreTestSeconds = tested.took.count();
    report.restoreTest = tested.passed ? DatabaseReport::RestoreTest::Passed : DatabaseReport::RestoreTest::Failed;
    if (!tested.passed)
        return failed("Restore test of " + DbName + " error!", tested.reason);
    log_.add("Restore test of " + DbName + " ok");
    return true;
}

}  // namespace vyn
