#include "packer/format/Keychain.h"

#include "packer/base/PiarError.h"

namespace piar {

const Secret& Keychain::password()
{
    if (password_.empty())
        password_ = source_();
    return password_;
}

std::shared_ptr<const rar5::ArchiveKeys> Keychain::newKeys()
{
    rar5::Salt salt{};
    rar5::randomFill(salt.data(), salt.size());
    keys_.push_back(std::make_shared<const rar5::ArchiveKeys>(password(), salt, rar5::writtenKdfLog));
    return keys_.back();
}

std::shared_ptr<const rar5::ArchiveKeys> Keychain::keysFor(const std::string& path, const rar5::Salt& salt,
                                                           unsigned kdfLog,
                                                           const std::optional<rar5::CheckValue>& check)
{
    if (kdfLog > rar5::largestKdfLog)
        throw PiarError(ExitCode::ArchiveCorrupt,
                        path + ": encryption record asks for 2^" + std::to_string(kdfLog) + " key derivation rounds");
    if (check && !rar5::checkValueIntact(*check))
        throw PiarError(ExitCode::ArchiveCorrupt, path + ": damaged password check value");
    std::shared_ptr<const rar5::ArchiveKeys> keys;
    for (const auto& k : keys_)
        if (k->salt() == salt && k->kdfLog() == kdfLog)
            keys = k;
    if (!keys) {
        keys_.push_back(std::make_shared<const rar5::ArchiveKeys>(password(), salt, kdfLog));
        keys = keys_.back();
    }
    if (check && !keys->checkMatches(*check))
        throw PiarError(ExitCode::WrongPassword, path + ": wrong password");
    return keys;
}

}  // namespace piar
