#include "packer/cli/PiarCommand.h"

#include "packer/archive/ArchiveExtractor.h"
#include "packer/archive/ArchiveLister.h"
#include "packer/archive/ArchivePrinter.h"
#include "packer/archive/ArchiveTester.h"
#include "packer/archive/ArchiveUpdater.h"
#include "packer/archive/EntryName.h"
#include "packer/base/PiarError.h"
#include "packer/base/Printable.h"
#include "packer/cli/PasswordInput.h"
#include "packer/format/Keychain.h"

#include <manual/piar.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace piar {

namespace {

constexpr int maxThreads = 64;

[[noreturn]] void badUsage(const std::string& why)
{
    throw PiarError(ExitCode::BadUsage, why + "; " + piarManual::UsageLine);
}

// Command and switches may arrive with surrounding blanks, several in one argument, or as empty
// arguments; names are taken exactly as given.
struct CommandLine {
    std::string command;
    std::vector<std::string> switches;
    std::vector<std::string> names;
};

std::vector<std::string> splitBlanks(const std::string& s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

CommandLine parse(const std::vector<std::string>& args)
{
    CommandLine cl;
    bool switchesEnded = false;
    for (const auto& arg : args) {
        const bool blankOnly = arg.find_first_not_of(" \t") == std::string::npos;
        if (blankOnly)
            continue;
        const auto first = arg.find_first_not_of(" \t");
        const bool looksLikeSwitch = arg[first] == '-' && !switchesEnded;
        if (cl.command.empty() || looksLikeSwitch) {
            for (const auto& word : splitBlanks(arg)) {
                if (cl.command.empty() && word[0] != '-')
                    cl.command = word;
                else if (word == "--")
                    switchesEnded = true;
                else if (word[0] == '-' && !switchesEnded)
                    cl.switches.push_back(word);
                else
                    cl.names.push_back(word);
            }
            continue;
        }
        cl.names.push_back(arg);
        // After the archive and the first file everything is a name.
        if (cl.names.size() >= 2)
            switchesEnded = true;
    }
    return cl;
}

std::string storedNameOf(const std::string& given)
{
    std::string name = given;
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    while (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    std::vector<std::string> parts;
    if (!splitEntryName(name, parts))
        badUsage("file name \"" + given + "\" cannot be stored");
    std::string joined;
    for (const auto& p : parts)
        joined += (joined.empty() ? "" : "/") + p;
    return joined;
}

// -pfdN: the descriptor the password is read from; -1 for anything else. Standard output and
// error are refused: piar closes the descriptor once read, and needs both.
int passwordDescriptor(const std::string& s)
{
    if (s.rfind("-pfd", 0) != 0 || s.size() < 5 || s.size() > 8 ||
        s.find_first_not_of("0123456789", 4) != std::string::npos)
        return -1;
    const int fd = std::stoi(s.substr(4));
    if (fd == STDOUT_FILENO || fd == STDERR_FILENO)
        badUsage("-pfd" + std::to_string(fd) + ": the password cannot be read from standard output or error");
    return fd;
}

// A switch piar does not know. RAR takes -pPASSWORD; piar never takes a password on the command
// line, where every user sees it in the process list, so such a switch is refused without
// repeating it.
[[noreturn]] void unknownSwitch(const std::string& s)
{
    if (s.rfind("-p", 0) == 0 && s.rfind("-pfd", 0) != 0)
        badUsage("unknown switch -p...: piar takes no password on the command line (use -pfdN or " +
                 std::string(passwordVariable) + ")");
    badUsage("unknown switch " + s);
}

int commandAdd(const CommandLine& cl, std::ostream& out)
{
    bool encrypt = false;
    int passwordFd = -1;
    UpdateOptions options;
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    for (const auto& s : cl.switches) {
        if (s.size() == 3 && s[1] == 'm' && s[2] >= '0' && s[2] <= '5')
            options.level = s[2] - '0';
        else if (s.rfind("-mt", 0) == 0 && s.size() > 3 && s.size() <= 6 &&
                 s.find_first_not_of("0123456789", 3) == std::string::npos && std::stoi(s.substr(3)) >= 1 &&
                 std::stoi(s.substr(3)) <= maxThreads)
            options.threads = static_cast<unsigned>(std::stoi(s.substr(3)));
        else if (s == "-t")
            options.test = true;
        else if (s == "-hp")
            encrypt = true;
        else if (passwordDescriptor(s) >= 0)
            passwordFd = passwordDescriptor(s);
        else
            unknownSwitch(s);
    }
    if (cl.names.size() < 2)
        badUsage("an archive and at least one file are needed");
    if (passwordFd >= 0 && !encrypt)
        badUsage("-pfdN gives the password of -hp, which is missing");
    if (encrypt)
        options.password = passwordInput(passwordFd, cl.names[0], true);
    std::vector<FileToAdd> files;
    for (std::size_t i = 1; i < cl.names.size(); ++i)
        files.push_back({storedNameOf(cl.names[i]), cl.names[i]});
    updateArchive(cl.names[0], files, options);
    for (const auto& f : files)
        out << "Added " << printable(f.storedName) << '\n';
    if (options.test)
        out << "Archive " << printable(cl.names[0]) << " tested OK\n";
    return 0;
}

// The reading commands take one switch, -pfdN; the password is read only if the archive turns
// out to be encrypted.
Keychain readingKeys(const CommandLine& cl)
{
    int fd = -1;
    for (const auto& s : cl.switches) {
        if (passwordDescriptor(s) < 0)
            unknownSwitch(s);
        fd = passwordDescriptor(s);
    }
    return Keychain(passwordInput(fd, cl.names.empty() ? std::string() : cl.names[0], false));
}

}  // namespace

int runPiar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try {
        if (args.size() == 1 && args[0] == "--help") {
            out << piarManual::Help;
            return 0;
        }
        if (args.size() == 1 && args[0] == "--version") {
            out << piarManual::Version;
            return 0;
        }
        const CommandLine cl = parse(args);
        if (cl.command == "a")
            return commandAdd(cl, out);
        if (cl.command == "t") {
            Keychain keys = readingKeys(cl);
            if (cl.names.size() != 1)
                badUsage("t takes one archive");
            testArchive(cl.names[0], {}, &keys);
            out << "Archive " << printable(cl.names[0]) << " tested OK\n";
            return 0;
        }
        if (cl.command == "l") {
            Keychain keys = readingKeys(cl);
            if (cl.names.size() != 1)
                badUsage("l takes one archive");
            listArchive(cl.names[0], out, &keys);
            return 0;
        }
        if (cl.command == "p") {
            Keychain keys = readingKeys(cl);
            if (cl.names.size() != 2)
                badUsage("p takes an archive and the name of one entry");
            out.flush();
            printEntry(cl.names[0], storedNameOf(cl.names[1]), STDOUT_FILENO, &keys);
            return 0;
        }
        if (cl.command == "x") {
            Keychain keys = readingKeys(cl);
            if (cl.names.empty() || cl.names.size() > 2)
                badUsage("x takes an archive and an optional directory");
            // Each entry left out has had its line already.
            if (extractArchive(cl.names[0], cl.names.size() == 2 ? cl.names[1] : ".", err, &keys) > 0)
                return static_cast<int>(ExitCode::ArchiveCorrupt);
            return 0;
        }
        badUsage(cl.command.empty() ? "no command given" : "unknown command " + cl.command);
    } catch (const PiarError& e) {
        err << "piar: " << printable(e.what()) << '\n';
        return static_cast<int>(e.code());
    } catch (const std::bad_alloc&) {
        err << "piar: out of memory\n";
        return static_cast<int>(ExitCode::OutOfMemory);
    } catch (const std::exception& e) {
        err << "piar: " << printable(e.what()) << '\n';
        return static_cast<int>(ExitCode::Internal);
    }
}

}  // namespace piar
