#include "platform/LetterCase.h"

#include <cstdint>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace vyn {

namespace {

// The kinds statfs reports for file systems that fold case (linux/magic.h and the drivers).
constexpr std::uint32_t FoldingFileSystems[] = {
    0x4d44,      // FAT (vfat, msdos)
    0x2011bab0,  // exFAT
    0x5346544e,  // NTFS (ntfs)
    0x7366746e,  // NTFS (ntfs3)
    0xff534d42,  // CIFS
    0xfe534d42,  // SMB2 and SMB3
    0x517b,      // SMB
};

// The flag of a directory whose names compare without regard to case (ext4, F2FS).
constexpr int CaseFoldFlag = 0x40000000;

}  // namespace

bool foldsLetterCase(int directoryFd)
{
    struct statfs fileSystem {};
    if (::fstatfs(directoryFd, &fileSystem) == 0)
        for (const std::uint32_t kind : FoldingFileSystems)
            if (static_cast<std::uint32_t>(fileSystem.f_type) == kind)
                return true;
    // The flags are an int to the kernel, whatever the request's declared type says.
    int flags = 0;
    return ::ioctl(directoryFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & CaseFoldFlag) != 0;
}

}  // namespace vyn
