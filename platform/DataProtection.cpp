#include "platform/DataProtection.h"

#include "platform/Administrators.h"
#include "platform/Error.h"
#include "platform/FileIo.h"
#include "platform/ProgramPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyn {

namespace {

std::string machineKeyPath()
{
    if (const char* path = std::getenv("VYN_MACHINE_KEY_FILE"); path && *path)
        return path;
    return "/var/lib/vyn/machine.key";
}

void ensureSodium()
{
    if (sodium_init() < 0)
        throw Error("Data protection is not available: libsodium failed to initialise");
}

bool readKey(const std::string& path, unsigned char* key)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return false;
        throw Error(format("Cannot read the machine key \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    }
    std::string content;
    if (!readAll(fd.get(), content) || content.size() != crypto_secretbox_KEYBYTES)
        throw Error(format("The machine key \"%s\" is damaged", path.c_str()));
    std::copy(content.begin(), content.end(), key);
    sodium_memzero(content.data(), content.size());
    return true;
}

// The key's folder and file belong to root and the administrators' group: set where this
// process may (it runs as root), left as they are otherwise.
void shareWithAdministrators(int fd, mode_t mode)
{
    if (::geteuid() != 0)
        return;
    giveToAdministrators(fd);
    ::fchmod(fd, mode);
}

// Creates the key without a fixed temporary name: it is written under a fresh name beside its
// place and linked there, which fails when another process got there first; that key is
// taken then. A crash leaves at most an unused fresh name behind.
void createKey(const std::string& path, unsigned char* key)
{
    const std::string directory = extractFilePath(path);
    if (!directory.empty() && ::mkdir(directory.c_str(), 0750) == 0) {
        const FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder)
            shareWithAdministrators(folder.get(), 0750);
    }
    std::string temporary = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        throw Error(format("Cannot create the machine key \"%s\". %s", path.c_str(), systemErrorText(errno).c_str()));
    ::fchmod(fd.get(), 0640);
    shareWithAdministrators(fd.get(), 0640);
    crypto_secretbox_keygen(key);
    const bool written =
        writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(key), crypto_secretbox_KEYBYTES)) &&
        ::fsync(fd.get()) == 0 && fd.close();
    const bool published = written && ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = written ? errno : EIO;
    ::unlink(temporary.c_str());
    if (published)
        return;
    if (linkError == EEXIST && readKey(path, key))
        return;
    throw Error(format("Cannot create the machine key \"%s\". %s", path.c_str(), systemErrorText(linkError).c_str()));
}

// The machine key; created only for sealing: a key that is missing cannot open anything.
bool loadMachineKey(unsigned char* key, bool createWhenMissing)
{
    ensureSodium();
    const std::string path = machineKeyPath();
    if (readKey(path, key))
        return true;
    if (!createWhenMissing)
        return false;
    createKey(path, key);
    return true;
}

}  // namespace

bool isProtected(const std::string& part) { return part.rfind(ProtectedMark, 0) == 0; }

std::string protectSecret(const std::string& plain)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    loadMachineKey(key, true);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key);
    sodium_memzero(key, sizeof key);

    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(sealed.data()),
                      sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminator
    return ProtectedMark + encoded;
}

std::string unprotectSecret(const std::string& part)
{
    const Error unreadable("The protected password cannot be turned back on this machine: "
                           "it was damaged or sealed on another machine");
    if (!isProtected(part))
        throw unreadable;
    ensureSodium();
    const std::string encoded = part.substr(std::string(ProtectedMark).size());
    std::string sealed(encoded.size(), '\0');
    size_t sealedLength = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), encoded.data(),
                          encoded.size(), nullptr, &sealedLength, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw unreadable;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadMachineKey(key, false))
        throw unreadable;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealedLength - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int opened =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   sealedLength - crypto_secretbox_NONCEBYTES, nonce, key);
    sodium_memzero(key, sizeof key);
    if (opened != 0)
        throw unreadable;
    return plain;
}

std::string passwordFromPart(const std::string& part) { return isProtected(part) ? unprotectSecret(part) : part; }

}  // namespace vyn
