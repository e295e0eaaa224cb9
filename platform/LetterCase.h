#pragma once

namespace vyn {

// Whether the file system of the directory open at fd finds names without regard to the case of
// their letters, so that "db.rar" and "DB.rar" are one file there: FAT and exFAT, NTFS through the
// kernel's driver, SMB and CIFS shares, and directories of ext4 or F2FS made case-insensitive.
// File systems in user space (ntfs-3g, for one) do not tell, and count as comparing exactly.
bool foldsLetterCase(int directoryFd);

}  // namespace vyn
