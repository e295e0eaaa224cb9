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
// symbolic link, so a link or file planted at either name is replaced, never written through.
// Whoever else may write the directory can rename things at both names at any moment; what is
// put at the target is still only the file written, and the old file leaves the target only
// by changing places with it (see commit). A replacement that is not committed is removed when
// the object goes.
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

    // The target whose commit makes a private directory of that name: what a process stopped
    // in the middle of a commit leaves behind (it may hold the new or the old file). Nothing for
    // other names, and for targets whose names were too long to be kept whole in it.
    static std::optional<std::string> targetOfPrivateDirectory(const std::string& name);
    // Removes such a directory of that name in the directory, with what is in it, when it is this
    // account's own (another account's is left alone), never following a link; whether it did.
    static bool removeLeftPrivateDirectory(const Directory& directory, const std::string& name);

    int fd() const { return fd_.get(); }
    const std::string& temporaryName() const { return temporary_; }

    // Flushes the content to the disk and puts it in the target's place, then closes it: the
    // file is first moved from the temporary name into a private directory made beside it for
    // the moment, checked there to be the file written, and then exchanged with the target in
    // one step, so the old file goes out of the target only for the new one and is removed from
    // the private directory. False, with errno set, when any of it fails: then the target is as
    // it was (EBUSY: something else took the temporary name meanwhile, and it was not put in
    // place; or took the target right after; EISDIR: a directory stands at the target) and the
    // temporary is removed. The private
    // directory goes too, unless someone renamed it meanwhile: then it is left, empty, where
    // they put it.
    bool commit();

private:
    // Moves the file written from the temporary name into the private directory and from there
    // to the target; false with errno set when it is not put there.
    bool placeThrough(const Directory& privateDirectory);

    ReplacementFile(Directory directory, std::string target, std::string temporary, FileDescriptor fd);

    Directory directory_;
    std::string target_;
    std::string temporary_;
    FileDescriptor fd_;
    bool pending_ = true;
};

}  // namespace vyn
