#include "core/backup/PackerRunner.h"

#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vyn {

namespace {

// The archive's file time at the two-second resolution of the archive's own date format;
// 0 when it does not exist, which is earlier than any real file time.
long long archiveTime(const std::string& archive)
{
    struct stat info {};
    if (::stat(archive.c_str(), &info) != 0)
        return 0;
    return static_cast<long long>(info.st_mtim.tv_sec) / 2 * 2;
}

// A packer told to end gets this long to remove its temporary archive itself.
constexpr auto TerminationGrace = std::chrono::seconds(5);

std::set<std::string> packerTemporaries(const std::string& directory)
{
    std::set<std::string> names;
    for (const std::string& name : directoryEntries(directory))
        if (name.starts_with(PackerTemporaryPrefix))
            names.insert(name);
    return names;
}

// Removes the temporary archives that appeared beside the archive while the packer ran.
void removeNewTemporaries(const std::string& directory, const std::set<std::string>& before)
{
    for (const std::string& name : packerTemporaries(directory))
        if (!before.count(name))
            ::unlink((directory + name).c_str());
}

// Ends a packer that has not finished: SIGTERM first, so that it can clean up, then SIGKILL;
// then removes what it left.
void endUnfinishedPacker(ChildProcess& packer, const std::string& directory, const std::set<std::string>& before)
{
    packer.signalSession(SIGTERM);
    packer.waitForExit(TerminationGrace);
    packer.endSession();
    removeNewTemporaries(directory, before);
}

// The last line of a text, without its line break.
std::string lastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // npos + 1 is the text's start.
    return text.substr(text.find_last_of('\n') + 1);
}

std::string workingDirectory(const std::string& backupFile)
{
    std::string directory = extractFilePath(backupFile);
    if (directory.size() > 1)
        directory.pop_back();
    return directory.empty() ? "." : directory;
}

// What keeps the packer from taking the password as it is: it reads one line of at most
// MaxArchivePasswordBytes, so a longer one, or one with a line break, would encrypt with another.
std::string passwordProblem(const std::string& password)
{
    if (password.size() > MaxArchivePasswordBytes)
        return format("The archive password is longer than the packer takes (%zu bytes)", MaxArchivePasswordBytes);
    if (password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "The archive password holds a line break or a null character, which the packer cannot take";
    return {};
}

// The read end of a pipe that holds the password and its line's end, the write end closed: far
// less than a pipe holds, so the whole of it is there before the packer starts.
FileDescriptor passwordPipe(const std::string& password)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    if (!writeAll(writeEnd.get(), password + "\n"))
        return {};
    return readEnd;
}

}  // namespace

QByteArray carriedPacker()
{
    QFile resource(":/Piar");
    if (!resource.open(QIODevice::ReadOnly))
        throw Error("Resource Piar not found");
    return resource.readAll();
}

void PackerRunner::writeOut(const QByteArray& image) const
{
    ::unlink(packerPath_.c_str());
    FileDescriptor fd = createPrivateFile(packerPath_, 0700);
    if (!fd)
        throw Error(format("Cannot create file \"%s\". %s", packerPath_.c_str(), systemErrorText(errno).c_str()));
    if (!writeAll(fd.get(), std::string_view(image.constData(), static_cast<size_t>(image.size()))) || !fd.close()) {
        const int writeError = errno;
        ::unlink(packerPath_.c_str());
        throw Error(format("Cannot write file \"%s\". %s", packerPath_.c_str(), systemErrorText(writeError).c_str()));
    }
}

PackOutcome PackerRunner::pack(const std::string& backupFile, const std::string& archivePath, bool best, bool test,
                               const std::string& password, const KeepWaiting& keepWaiting) const
{
    std::vector<std::string> arguments = {packerPath_, "a"};
    if (best)
        arguments.push_back("-m5");
    if (test)
        arguments.push_back("-t");
    // The password reaches the packer on its descriptor 3, never on its command line.
    FileDescriptor passwordInput;
    if (!password.empty()) {
        if (std::string problem = passwordProblem(password); !problem.empty())
            return {false, problem};
        passwordInput = passwordPipe(password);
        if (!passwordInput)
            return {false, "The archive password cannot be handed to the packer. " + systemErrorText(errno)};
        arguments.push_back("-hp");
        arguments.push_back("-pfd3");
    }
    arguments.push_back(archivePath);
    // Whatever the backup file's name begins with, it is a file name, not a switch.
    arguments.push_back("--");
    arguments.push_back(extractFileName(backupFile));

    const auto started = std::chrono::steady_clock::now();
    const long long priorTime = archiveTime(archivePath);
    const std::string archiveDirectory = extractFilePath(archivePath);
    const std::set<std::string> temporariesBefore = packerTemporaries(archiveDirectory);

    std::optional<ChildProcess> packer =
        ChildProcess::start(arguments, {.workingDirectory = workingDirectory(backupFile),
                                        .dieWithParent = true,
                                        .keepErrorOutput = true,
                                        .descriptor3 = passwordInput ? passwordInput.get() : -1});
    passwordInput.reset();
    if (!packer)
        return {false,
                format("The packer \"%s\" cannot be started. %s", packerPath_.c_str(), systemErrorText(errno).c_str())};
    for (;;) {
        if (packer->waitForExit(std::chrono::milliseconds(100)))
            break;
        // Read as it comes, so that a talkative packer never blocks on a full pipe.
        packer->errorOutputTail();
        if (std::chrono::steady_clock::now() - started >= timeLimit_) {
            endUnfinishedPacker(*packer, archiveDirectory, temporariesBefore);
            return {false, format("The packer did not finish within its time limit of %lld s (PackTimeout)",
                                  static_cast<long long>(timeLimit_.count()))};
        }
        if (!keepWaiting()) {
            endUnfinishedPacker(*packer, archiveDirectory, temporariesBefore);
            throw RunStopped("Backup run stopped while packing " + extractFileName(backupFile));
        }
    }
    // Whatever the packer started is ended with it.
    const int status = packer->endSession();
    const std::string said = lastLine(packer->errorOutputTail());

    // A packer that reports a failure has not packed, whatever file it left behind.
    if (WIFSIGNALED(status)) {
        // Killed before it could remove them itself.
        removeNewTemporaries(archiveDirectory, temporariesBefore);
        return {false, format("The packer was ended by signal %d (%s)%s", WTERMSIG(status), strsignal(WTERMSIG(status)),
                              said.empty() ? "" : (": " + said).c_str())};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, format("The packer ended with exit status %d%s", WEXITSTATUS(status),
                              said.empty() ? "" : (": " + said).c_str())};
    if (!fileExists(archivePath) || archiveTime(archivePath) <= priorTime)
        return {false, "The packer ended without leaving a newer archive"};
    return {true, {}};
}

}  // namespace vyn
