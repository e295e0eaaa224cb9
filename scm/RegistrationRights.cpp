#include "scm/RegistrationRights.h"

#include "platform/Administrators.h"
#include "platform/FileDescriptor.h"

#include <QProcess>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

// As the kernel bounds the links of one path lookup.
constexpr int MaxLinks = 40;

bool onlyRootChanges(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The names of a path, in order; empty ones and "." left out.
void prependNames(std::deque<std::string>& names, const std::string& path)
{
    std::deque<std::string> front;
    for (size_t begin = 0; begin <= path.size();) {
        const size_t end = std::min(path.find('/', begin), path.size());
        const std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".")
            front.push_back(name);
        begin = end + 1;
    }
    names.insert(names.begin(), front.begin(), front.end());
}

std::string joined(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// The root directory, held; nothing with the reason in why when only root may not change it.
FileDescriptor openRoot(std::string& why)
{
    FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!root || ::fstat(root.get(), &info) != 0)
        why = std::string("/: ") + std::strerror(errno);
    else if (!onlyRootChanges(info))
        why = "/ may be changed by others than root";
    else
        return root;
    return {};
}

// Why the program at the path is not one that only root decides, or nothing. The path is
// resolved entry by entry from held directories, never following a link but reading it: a link
// in a directory that only root can change is root's, and what it names is checked in turn.
std::optional<std::string> untrustedProgram(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return "the program " + path + " is not named by its absolute path";
    std::string why;
    FileDescriptor directory = openRoot(why);
    if (!directory)
        return why;
    std::string where = "/";
    std::deque<std::string> names;
    prependNames(names, path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        const std::string shown = joined(where, name);
        FileDescriptor entry(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!entry || ::fstat(entry.get(), &info) != 0)
            return shown + ": " + std::strerror(errno);
        if (S_ISLNK(info.st_mode)) {
            if (++links > MaxLinks)
                return shown + ": too many symbolic links";
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
            if (length < 0)
                return shown + ": " + std::strerror(errno);
            target.resize(static_cast<size_t>(length));
            if (!target.empty() && target.front() == '/') {
                directory = openRoot(why);
                if (!directory)
                    return why;
                where = "/";
            }
            prependNames(names, target);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!onlyRootChanges(info))
                return "the directory " + shown + " may be changed by others than root";
            directory = std::move(entry);
            where = shown;
            continue;
        }
        if (!names.empty())
            return shown + ": " + std::strerror(ENOTDIR);
        if (!S_ISREG(info.st_mode))
            return shown + " is not a regular file";
        if (!onlyRootChanges(info))
            return shown + " may be changed by others than root";
        if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
            return shown + " is not executable";
        return std::nullopt;
    }
    return path + " names a directory, not a program";
}

// The path with every link, "." and ".." resolved; nothing (errno set) when it does not resolve.
std::optional<std::string> resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

}  // namespace

QStringList commandWords(const std::string& command) { return QProcess::splitCommand(QString::fromStdString(command)); }

std::optional<std::string> registrationRefusal(const Caller& caller, const ServiceConfig& config,
                                               const std::string& hostPath)
{
    if (caller.uid == 0)
        return std::nullopt;
    if (config.serviceStartName != ServicesAccount)
        return "only root registers a service to run as " + config.serviceStartName;
    const QStringList words = commandWords(config.binaryPathName);
    if (words.size() != 1)
        return "a service registered by others than root runs one program without arguments, not " +
               config.binaryPathName;
    const std::string program = words.front().toStdString();
    if (std::optional<std::string> untrusted = untrustedProgram(program))
        return untrusted;
    // Every name on the program's way is root's, so what it resolves to stays put.
    const std::optional<std::string> resolved = resolvedPath(program);
    const std::optional<std::string> host = resolvedPath(hostPath);
    if (!host)
        return "the installed host " + hostPath + ": " + std::strerror(errno);
    if (resolved != host)
        return "the program " + program + " is not the installed host " + *host;
    return std::nullopt;
}

}  // namespace vyn
