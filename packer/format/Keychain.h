#pragma once

#include "packer/base/Secret.h"
#include "packer/format/Rar5Crypto.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace piar {

// The keys one password gives, derived once per salt and iteration count however many headers,
// entries and readings of an archive use them (an archive written with -t is read back with the
// keys it was written with). The password is asked of its source once, when first needed, and
// kept (cleared when the keychain is dropped) only while the keychain lives.
class Keychain {
public:
    explicit Keychain(PasswordSource source) : source_(std::move(source)) {}

    // Keys for a new archive: a fresh random salt, the iteration count piar writes.
    std::shared_ptr<const rar5::ArchiveKeys> newKeys();

    // The keys of an encryption record of the archive `path`. A check value that is damaged is
    // PiarError(ArchiveCorrupt), one that differs PiarError(WrongPassword); so is an iteration
    // count above the largest piar derives.
    std::shared_ptr<const rar5::ArchiveKeys> keysFor(const std::string& path, const rar5::Salt& salt, unsigned kdfLog,
                                                     const std::optional<rar5::CheckValue>& check);

private:
    const Secret& password();

    PasswordSource source_;
    Secret password_;
    std::vector<std::shared_ptr<const rar5::ArchiveKeys>> keys_;
};

}  // namespace piar
