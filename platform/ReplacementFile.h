#pragma once
#include "platform/FileDescriptor.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vyn {

// The new content of a file, written beside it and put in its place in one step: a reader
// sees the old file or the whole new one, never half of it, and a failure leaves the old one.
// A replacement that is not committed is removed when the object goes.
class ReplacementFile {
public:
    // Creates the temporary file in the target's directory with exclusive creation, never
    // through a symbolic link: under temporaryPath when one is given, otherwise under a fresh
    // name made from the target's that fits the file-name limit. Nothing (errno set) when it
    // cannot be created.
    static std::optional<ReplacementFile> create(const std::string& target, mode_t mode,
                                                 const std::string& temporaryPath = {});
    // The same for the new content of an existing file: with the original's permissions and,
    // where this process may (it runs as root), its owner and group.
    static std::optional<ReplacementFile> createLike(const std::string& target, const struct stat& original);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_.get(); }
    const std::string& temporaryPath() const { return temporary_; }

    // Flushes the content to the disk, closes and renames it over the target. False, with
    // the temporary removed, when any of it fails.
    bool commit();

private:
    ReplacementFile(std::string target, std::string temporary, FileDescriptor fd);

    std::string target_;
    std::string temporary_;
    FileDescriptor fd_;
    bool pending_ = true;
};

}  // namespace vyn
