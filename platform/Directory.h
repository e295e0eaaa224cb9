#pragma once
#include "platform/FileDescriptor.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace vyn {

// A directory held open by its descriptor. Every name the program uses inside it is looked up
// relative to the descriptor and never through a symbolic link, and every file opened there is
// opened so that a FIFO or a device cannot block the opening: another account that may write
// the directory can plant links and other kinds of file at those names, or rename the directory,
// but never make the program act on a file elsewhere. What was opened is then checked through
// its descriptor (fileProblem), and changed through it.
//
// Failures are results with errno set; fileErrorText turns errno into the reason a person reads.
class Directory {
public:
    // Opens the directory at the path. The path is a configured place (the settings', the
    // log's, the store's, the temporary directory): links on the way to it are the
    // administrator's and are followed. Nothing (errno set) when it is not an openable directory.
    static std::optional<Directory> open(const std::string& path);

    // The path as opened, with its trailing separator, for messages and for programs that take
    // names.
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + name; }
    int fd() const { return fd_.get(); }

    // The directory of that name in this one, never through a link: nothing, with errno ELOOP
    // for a link and ENOTDIR for another kind of file.
    std::optional<Directory> openDirectory(const std::string& name) const;
    // The same, first creating it with the mode when nothing is at the name; the mode is set
    // through the descriptor, so the process's umask does not cut it. made, when given, tells
    // whether it was created now.
    std::optional<Directory> makeDirectory(const std::string& name, mode_t mode, bool* made = nullptr) const;

    // Opens the file of that name with the flags (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are
    // added; O_NONBLOCK is taken off again once it is open, so reads and writes block as
    // usual); an invalid descriptor with errno set when it fails (ELOOP: a link).
    FileDescriptor openFile(const std::string& name, int flags) const;
    // Creates a new file of that name that nobody else can have prepared, open for reading and
    // writing: exclusive creation, never through a link, with the mode (the process's umask
    // applies, as for any new file; set an exact mode through the descriptor). EEXIST when the
    // name is taken, by whatever kind of file.
    FileDescriptor createFile(const std::string& name, mode_t mode) const;
    // Opens the file of that name as openFile does and takes the advisory lock (LOCK_SH or
    // LOCK_EX) on it, making sure the file locked is still the one at the name: a writer that
    // replaces the file by renaming a new one over it makes the opener look again. With
    // createMode, a missing file is created (created tells). Gives up after the patience with
    // ETIMEDOUT, so that a file held locked or replaced without end by someone else is an
    // error, not a wait for ever; errno ENOENT when the file is missing and not to be created.
    FileDescriptor openLocked(const std::string& name, int flags, int lock, std::optional<mode_t> createMode,
                              bool& created, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
    // Creates a new file under a fresh name made of the prefix and random characters; name gets
    // the name chosen.
    FileDescriptor createFreshFile(const std::string& prefix, mode_t mode, std::string& name) const;
    // Creates a directory under a fresh name made the same way, which only this process's account
    // may enter (mode 0700 set through its descriptor), and opens it: a place in a directory
    // others may write where nobody else can rename, replace or remove a file. Nothing (errno
    // set; EPERM when another account's directory took the name before it was opened).
    std::optional<Directory> makePrivateDirectory(const std::string& prefix, std::string& name) const;
    // The same directory, held by a descriptor of its own.
    std::optional<Directory> duplicate() const;
    // Whether this process's account owns the directory; false with errno set (EPERM: another
    // account owns it).
    bool ownedByThisAccount() const;

    // Why opening the name failed with the error, as a person reads it: that a link stands there
    // (never followed), or another kind of file than a regular one, or the system's text.
    std::string whyNotOpened(const std::string& name, int error) const;

    // What stands at the name, links not followed; nothing (errno set) when nothing does.
    std::optional<struct stat> entryStatus(const std::string& name) const;
    // Whether the name still names the file open at fd (the same file, not a link to it).
    bool holds(const std::string& name, int fd) const;

    // Removes the entry of that name when it is not a directory (a link is removed, never what
    // it points to). True when nothing is at the name afterwards, also when nothing was.
    bool removeFile(const std::string& name) const;
    // The same, but only while the name still holds the file open at fd; false with EBUSY when
    // another file has taken the name meanwhile (it is left alone).
    bool removeFileHolding(const std::string& name, int fd) const;
    // Removes the directory of that name with everything below it, never following a link.
    bool removeTree(const std::string& name) const;
    // Removes everything in this directory, never following a link.
    bool removeContents() const;
    // Removes the empty directory of that name, but only while the name still holds the directory
    // open at fd; false with EBUSY when another entry has taken the name (it is left alone).
    bool removeDirectoryHolding(const std::string& name, int fd) const;
    // Gives the entry another name, here or in another directory; an entry at the new name is
    // replaced (a directory only by an empty one).
    bool rename(const std::string& name, const Directory& target, const std::string& newName) const;

    // The names in it, "." and ".." left out.
    std::vector<std::string> entries() const;

private:
    Directory(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::string path_;
    FileDescriptor fd_;
};

// What is wrong with the file open at fd, which should be a single regular file (one name, so
// not a hard link to a file kept elsewhere) of an owner that ownerExpected accepts (any, when
// none is given): empty when nothing is, otherwise the reason, such as "It is a FIFO, not a
// regular file".
std::string fileProblem(int fd, const std::function<bool(uid_t)>& ownerExpected = {});

// The kind of file the mode says, as a person names it: "a directory", "a symbolic link",
// "a FIFO", "a device", "a socket", "a regular file".
std::string fileKindText(mode_t mode);

// The reason of a failed file operation: the system's text; for ELOOP (what opening a symbolic
// link without following it gives) that it is a link, which is never followed, and for
// ETIMEDOUT (openLocked's patience) that another process kept the file.
std::string fileErrorText(int errorNumber);

}  // namespace vyn
