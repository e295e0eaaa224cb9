#include "packer/cli/PasswordInput.h"

#include "packer/base/FileDescriptor.h"
#include "packer/base/PiarError.h"
#include "packer/base/Printable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

namespace piar {

namespace {

// Longer than any password a person types or a service generates; the format itself has none.
constexpr std::size_t largestPassword = 1024;

[[noreturn]] void noPassword(const std::string& why) { throw PiarError(ExitCode::BadUsage, why); }

// Reads one line (to the first newline or the end) from `fd`, without the newline.
Secret readLine(int fd, const std::string& from)
{
    Secret line(largestPassword + 1);
    std::size_t size = 0;
    while (size < line.capacity()) {
        const long n = readSome(fd, line.data() + size, 1);
        if (n < 0)
            noPassword("cannot read the password from " + from + ": " + std::strerror(errno));
        if (n == 0 || line.data()[size] == '\n')
            break;
        ++size;
    }
    if (size > largestPassword)
        noPassword("the password from " + from + " is longer than " + std::to_string(largestPassword) + " bytes");
    if (size > 0 && line.data()[size - 1] == '\r')
        --size;
    line.shrink(size);
    return line;
}

Secret fromDescriptor(int fd)
{
    const std::string from = "descriptor " + std::to_string(fd);
    FileDescriptor owned(fd);  // closed once read: nothing after piar reads it from there
    if (::fcntl(fd, F_GETFD) < 0)
        noPassword("cannot read the password from " + from + ": " + std::strerror(errno));
    return readLine(fd, from);
}

Secret fromEnvironment(char* value)
{
    const std::size_t size = std::strlen(value);
    Secret s(size);
    std::memcpy(s.data(), value, size);
    // The value lives in the environment block that /proc/PID/environ shows: overwritten there,
    // then removed so that no child is handed it.
    OPENSSL_cleanse(value, size);
    ::unsetenv(passwordVariable);
    return s;
}

// Asks on the controlling terminal with echo off; echo is restored whatever happens.
Secret fromTerminal(const std::string& archive, bool confirm)
{
    const FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid())
        noPassword(archive + ": a password is needed: give it on descriptor N with -pfdN or in " + passwordVariable +
                   ", or run piar on a terminal");
    struct termios saved {};
    const bool isTerminal = ::tcgetattr(tty.get(), &saved) == 0;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    const auto ask = [&](const std::string& prompt) {
        // Echo goes off before the prompt shows, so nothing typed after the prompt is echoed
        // (or thrown away with what was typed ahead of it).
        if (isTerminal)
            ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
        try {
            if (!writeAll(tty.get(), prompt.data(), prompt.size()))
                noPassword("cannot ask for the password on the terminal: " + std::string(std::strerror(errno)));
            Secret line = readLine(tty.get(), "the terminal");
            if (isTerminal)
                ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
            return line;
        } catch (...) {
            if (isTerminal)
                ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
            throw;
        }
    };
    Secret first = ask("Password for " + printable(archive) + ": ");
    if (confirm) {
        const Secret second = ask("Password again: ");
        if (first.size() != second.size() || CRYPTO_memcmp(first.data(), second.data(), first.size()) != 0)
            noPassword("the two passwords differ");
    }
    return first;
}

}  // namespace

PasswordSource passwordInput(int fd, const std::string& archive, bool confirm)
{
    return [fd, archive, confirm] {
        Secret password;
        if (fd >= 0)
            password = fromDescriptor(fd);
        else if (char* value = std::getenv(passwordVariable))
            password = fromEnvironment(value);
        else
            password = fromTerminal(archive, confirm);
        if (password.empty())
            noPassword("the password is empty");
        return password;
    };
}

}  // namespace piar
