#pragma once

#include "packer/base/FileDescriptor.h"

#include <functional>
#include <string>

namespace piar {

// A new file beside a target, under a short name of its own (".piar-" and six random
// characters), so it fits the name limit whatever the target's name. It is created
// exclusively with owner-only permissions, removed when dropped or when a terminating signal
// ends the process, and put in place only by commit(), which renames it over the target.
// One at a time per process.
class TempFile {
public:
    // `directory` is an open directory; `shownDirectory` names it in messages and paths.
    TempFile(int directory, const std::string& shownDirectory);
    // The same, but the new name is a hard link to `target` in `targetDirectory` (a symbolic
    // link there is linked itself, not followed); fd() is the linked file opened to look at.
    TempFile(int directory, const std::string& shownDirectory, int targetDirectory, const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    // Hands the descriptor over.
    FileDescriptor releaseFd() { return std::move(fd_); }
    // A path that reaches the file (the shown directory and the short name).
    const std::string& path() const { return path_; }

    // Renames the file over `target` in the same directory; syncs the directory when asked.
    void commit(const std::string& target, bool syncDirectory);

private:
    // Makes the new name with `make` under fresh random names until one is free.
    void create(const std::string& shownDirectory, const std::function<bool(const char*)>& make);

    int directory_;
    FileDescriptor fd_;
    std::string name_;
    std::string path_;
};

}  // namespace piar
