#pragma once
#include "platform/Directory.h"
#include "platform/FileDescriptor.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vyn {

// The new content of a file, written beside it and put in its place in one step: a reader
// sees the old file or the whole new one, never half of it, and a failure leaves the old one.
// The new file is made relative to the held directory, exclusively and never through a
// symbolic link, and renamed within it, so a link or file planted at either name is replaced,
// never written through. A replacement that is not committed is removed when the object goes.
class ReplacementFile {
public:
    // Creates the temporary file in the directory under a fresh name made from the target's,
    // cut short to fit the file-name limit, or under temporaryName when one is given, with
    // exactly the mode. Nothing (errno set) when it cannot be created.
    static std::optional<ReplacementFile> create(const Directory& directory, const std::string& target, mode_t mode,
                                                 const std::string& temporaryName = {});
    // The same in the directory of a path.
    static std::optional<ReplacementFile> create(const std::string& targetPath, mode_t mode);
    // The same for the new content of an existing file: with the original's permissions and
    // group and, where this process may (it runs as root), its owner.
    static std::optional<ReplacementFile> createLike(const Directory& directory, const std::string& target,
                                                     const struct stat& original);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_.get(); }
    const std::string& temporaryName() const { return temporary_; }

    // Flushes the content to the disk and puts it in the target's place, then closes it. False,
    // with errno set, when any of it fails: then the target is as it was (EBUSY: something
    // else took the temporary name meanwhile, and it was not put in place) and the temporary
    // is removed.
    bool commit();

private:
    // Whether the name holds the file written.
    bool holdsWritten(const char* name) const;

    ReplacementFile(FileDescriptor directory, std::string target, std::string temporary, FileDescriptor fd);

    FileDescriptor directory_;
    std::string target_;
    std::string temporary_;
    FileDescriptor fd_;
    bool pending_ = true;
};

}  // namespace vyn
