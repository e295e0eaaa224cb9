// Encrypted archives (-hp): written by piar, read back byte for byte by three independent readers
// (7-Zip's RAR reader, unrar, unar) and by piar's own t, l, x and p with the password, refused by
// all of them without it or with a wrong one; no name readable in the archive's bytes; the
// password sources; damage refused.

#include "packer/format/ArchiveIndex.h"
#include "tests/packer/PiarTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace piartest;
namespace fs = std::filesystem;

namespace {

const std::string Password = "Kennwort für die Sicherung 7";

struct Member {
    std::string name;
    std::string data;
};

struct EncryptedCase {
    const char* name;
    const char* level;
    std::vector<Member> members;
};

// Runs a program with no terminal and nothing on standard input, so no reader can wait on a
// password prompt.
RunResult runDetached(std::vector<std::string> argv, const std::string& cwd = {})
{
    argv.insert(argv.begin(), {"setsid", "-w", "bash", "-c", "exec \"$0\" \"$@\" </dev/null"});
    return run(argv, cwd);
}

// Writes the members into `dir` and archives them with -hp, the password in the environment of
// piar alone.
void writeEncrypted(const ScratchDir& dir, const EncryptedCase& c, const std::string& archive)
{
    std::vector<std::string> argv{"env", "PIAR_PASSWORD=" + Password, piarPath(), "a", c.level, "-hp", "-t", archive,
                                  "--"};
    for (const auto& m : c.members) {
        writeAll(dir.file(m.name), m.data);
        argv.push_back(m.name);
    }
    const auto r = runDetached(argv, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void expectExtracted(const std::vector<Member>& members, const std::string& dir, const std::string& reader)
{
    for (const auto& m : members) {
        ASSERT_TRUE(fs::is_regular_file(dir + "/" + m.name)) << reader << ": " << m.name;
        EXPECT_TRUE(readAll(dir + "/" + m.name) == m.data) << reader << ": " << m.name;
    }
}

bool anyFileIn(const std::string& dir)
{
    if (!fs::exists(dir))
        return false;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.file_size() > 0)
            return true;
    return false;
}

class EncryptedArchives : public ::testing::TestWithParam<EncryptedCase> {};

TEST_P(EncryptedArchives, AreReadByEveryReaderWithThePasswordOnly)
{
    ScratchDir dir;
    const std::string archive = dir.file("day.rar");
    writeEncrypted(dir, GetParam(), archive);
    const auto& members = GetParam().members;

    // No entry's name can be read in the archive's bytes.
    const std::string bytes = readAll(archive);
    for (const auto& m : members)
        EXPECT_EQ(bytes.find(m.name), std::string::npos) << m.name;

    struct Reader {
        std::string name;
        std::function<std::vector<std::string>(const std::string& password, const std::string& out)> command;
    };
    const std::vector<Reader> readers{
        {"7z",
         [&](const std::string& pw, const std::string& out) {
             std::vector<std::string> a{"7z", "x", "-y", "-o" + out};
             if (!pw.empty())
                 a.push_back("-p" + pw);
             a.push_back(archive);
             return a;
         }},
        {"unrar",
         [&](const std::string& pw, const std::string& out) {
             return std::vector<std::string>{"unrar", "x", "-y", pw.empty() ? "-p-" : "-p" + pw, archive, out + "/"};
         }},
        {"unar",
         [&](const std::string& pw, const std::string& out) {
             std::vector<std::string> a{"unar", "-q", "-f", "-D", "-o", out};
             if (!pw.empty())
                 a.insert(a.end(), {"-p", pw});
             a.push_back(archive);
             return a;
         }},
        {"piar",
         [&](const std::string& pw, const std::string& out) {
             return std::vector<std::string>{"env", "PIAR_PASSWORD=" + pw, piarPath(), "x", archive, out};
         }},
    };
    for (const auto& reader : readers) {
        const std::string good = dir.file(reader.name + "-good"), wrong = dir.file(reader.name + "-wrong"),
                          none = dir.file(reader.name + "-none");
        fs::create_directories(good);
        const auto r = runDetached(reader.command(Password, good));
        EXPECT_EQ(r.exitCode, 0) << reader.name << ": " << r.out << r.err;
        expectExtracted(members, good, reader.name);
        EXPECT_NE(runDetached(reader.command("not the password", wrong)).exitCode, 0) << reader.name;
        EXPECT_FALSE(anyFileIn(wrong)) << reader.name << " wrote data with a wrong password";
        if (reader.name != "piar") {  // piar with an empty password: see PasswordSources
            EXPECT_NE(runDetached(reader.command("", none)).exitCode, 0) << reader.name;
            EXPECT_FALSE(anyFileIn(none)) << reader.name << " wrote data without a password";
        }
    }

    // piar's own t, l and p.
    const std::vector<std::string> withPassword{"env", "PIAR_PASSWORD=" + Password, piarPath()};
    auto command = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = withPassword;
        argv.insert(argv.end(), args.begin(), args.end());
        return runDetached(argv);
    };
    EXPECT_EQ(command({"t", archive}).exitCode, 0);
    const auto listing = command({"l", archive});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    for (const auto& m : members) {
        EXPECT_NE(listing.out.find(m.name), std::string::npos) << listing.out;
        const auto printed = command({"p", archive, m.name});
        EXPECT_EQ(printed.exitCode, 0) << printed.err;
        EXPECT_TRUE(printed.out == m.data) << m.name;
    }
    // A wrong password fails at the check value: exit code 11, one line, nothing on stdout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"t", archive}, std::vector<std::string>{"l", archive},
          std::vector<std::string>{"p", archive, members[0].name}}) {
        std::vector<std::string> argv{"env", "PIAR_PASSWORD=wrong", piarPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = runDetached(argv);
        EXPECT_EQ(r.exitCode, 11) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "piar: " + archive + ": wrong password\n");
        EXPECT_TRUE(r.out.empty()) << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncryptedArchives,
                         ::testing::Values(EncryptedCase{"Store", "-m0", {{"db.fbk", recordStream(300000, 1)}}},
                                           EncryptedCase{"Default", "-m3", {{"db.fbk", recordStream(1200000, 2)}}},
                                           EncryptedCase{"Best", "-m5", {{"db.fbk", recordStream(700000, 3)}}},
                                           EncryptedCase{"EmptyFile", "-m3", {{"empty.fbk", ""}}},
                                           EncryptedCase{"SeveralEntries",
                                                         "-m3",
                                                         {{"first.fbk", recordStream(200000, 4)},
                                                          {"random.bin", randomBytes(50001, 5)},
                                                          {"empty", ""},
                                                          {"short.txt", "17 bytes of text."},
                                                          {"notes.txt", multilingualText(90000, 6)}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a person saw on the terminal piar ran on, and piar's exit code.
struct TerminalRun {
    int exitCode = -1;
    std::string screen;
};

// Runs a program on a pseudo-terminal of its own and types the answers, one at each password
// prompt (the last one again at any further prompt), once the prompt has appeared (not before: the
// prompt discards what was typed ahead).
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& answers)
{
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    TerminalRun result;
    std::size_t answered = 0;
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;  // nothing for 30 s: the exit code below stays -1
        char buf[512];
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n <= 0)
            break;  // the program has ended and the terminal is closed
        result.screen.append(buf, static_cast<std::size_t>(n));
        std::size_t prompts = 0;
        for (std::size_t at = 0; (at = result.screen.find("Password", at)) != std::string::npos; ++at)
            ++prompts;
        for (; answered < prompts; ++answered) {
            const std::string line = answers[std::min(answered, answers.size() - 1)] + "\n";
            EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// With no other source, piar asks on its terminal without echo: twice for a new archive, once to
// read one.
TEST(PasswordSources, TerminalPromptWithoutEcho)
{
    ScratchDir dir;
    writeAll(dir.file("db.fbk"), recordStream(50000, 10));
    const auto written = runOnTerminal({piarPath(), "a", "-hp", "day.rar", "db.fbk"}, dir.path(), {Password});
    EXPECT_EQ(written.exitCode, 0) << written.screen;
    EXPECT_NE(written.screen.find("Password for day.rar: "), std::string::npos) << written.screen;
    EXPECT_NE(written.screen.find("Password again: "), std::string::npos) << written.screen;
    const auto tested = runOnTerminal({piarPath(), "t", "day.rar"}, dir.path(), {Password});
    EXPECT_EQ(tested.exitCode, 0) << tested.screen;
    EXPECT_NE(tested.screen.find("tested OK"), std::string::npos) << tested.screen;
    const auto wrong = runOnTerminal({piarPath(), "t", "day.rar"}, dir.path(), {"not it"});
    EXPECT_EQ(wrong.exitCode, 11) << wrong.screen;
    for (const auto* screen : {&written.screen, &tested.screen, &wrong.screen}) {
        EXPECT_EQ(screen->find(Password), std::string::npos) << "echoed: " << *screen;
        EXPECT_EQ(screen->find("not it"), std::string::npos) << "echoed: " << *screen;
    }
    // Two different answers to the two prompts of a new archive, or an empty one, write nothing.
    for (const auto& answers : {std::vector<std::string>{Password, "typed otherwise"}, std::vector<std::string>{""}}) {
        const auto refused = runOnTerminal({piarPath(), "a", "-hp", "new.rar", "db.fbk"}, dir.path(), answers);
        EXPECT_EQ(refused.exitCode, 7) << refused.screen;
        EXPECT_FALSE(fs::exists(dir.file("new.rar")));
    }
}

// The ways a parent hands piar the password, and what happens when it hands none.
TEST(PasswordSources, DescriptorEnvironmentAndNone)
{
    ScratchDir dir;
    const std::string data = recordStream(100000, 8);
    writeAll(dir.file("db.fbk"), data);
    // Through a pipe on descriptor 3 (the way the manual recommends), newline ended.
    const auto written = runDetached(
        {"bash", "-c", "printf '%s\\n' \"$1\" | \"$0\" a -hp -pfd3 day.rar db.fbk 3<&0", piarPath(), Password},
        dir.path());
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto printed = runDetached(
        {"bash", "-c", "printf '%s' \"$1\" | \"$0\" p -pfd4 day.rar db.fbk 4<&0", piarPath(), Password}, dir.path());
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_TRUE(printed.out == data);
    EXPECT_EQ(runDetached({"env", "PIAR_PASSWORD=" + Password, piarPath(), "t", "day.rar"}, dir.path()).exitCode, 0);

    struct Refusal {
        std::vector<std::string> argv;
        int exitCode;
        std::string message;  // a part of the one line on stderr
    };
    const std::vector<Refusal> refusals{
        // No password and no terminal to ask on.
        {{piarPath(), "t", "day.rar"}, 7, "a password is needed"},
        {{piarPath(), "a", "-hp", "new.rar", "db.fbk"}, 7, "a password is needed"},
        {{"env", "PIAR_PASSWORD=", piarPath(), "x", "day.rar", "out"}, 7, "the password is empty"},
        {{piarPath(), "t", "-pfd9", "day.rar"}, 7, "descriptor 9"},
        {{piarPath(), "p", "-pfd1", "day.rar", "db.fbk"}, 7, "standard output or error"},
        // Never on the command line, and not repeated when tried.
        {{piarPath(), "a", "-pSecret99", "new.rar", "db.fbk"}, 7, "no password on the command line"},
        {{piarPath(), "x", "-pSecret99", "day.rar", "out"}, 7, "no password on the command line"},
        // An encrypted archive is written new only.
        {{"env", "PIAR_PASSWORD=" + Password, piarPath(), "a", "-hp", "day.rar", "db.fbk"}, 2, "never updated"},
        {{piarPath(), "a", "day.rar", "db.fbk"}, 2, "cannot be updated"},
    };
    for (const auto& r : refusals) {
        const auto result = runDetached(r.argv, dir.path());
        EXPECT_EQ(result.exitCode, r.exitCode) << r.argv[1] << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Secret99"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("new.rar")));
    EXPECT_FALSE(anyFileIn(dir.file("out")));
}

// A damaged encrypted archive is refused: a flipped byte in a header fails its CRC after
// decryption (exit code 2), one in the data fails the decoder or the CRC turned through the key
// (exit code 3); neither is taken for a wrong password.
TEST(EncryptedDamage, IsRefused)
{
    for (const char* level : {"-m0", "-m5"}) {
        ScratchDir dir;
        writeEncrypted(dir, {"", level, {{"db.fbk", recordStream(300000, 9)}}}, dir.file("day.rar"));
        const std::string good = readAll(dir.file("day.rar"));
        const auto entry = [&] {
            piar::Keychain keys([] {
                piar::Secret s(Password.size());
                std::copy(Password.begin(), Password.end(), s.data());
                return s;
            });
            return piar::ArchiveIndex::read(dir.file("day.rar"), &keys).entries.at(0);
        }();
        for (const auto& [where, exitCode] :
             {std::pair{entry.headerOffset + 20, 2}, std::pair{entry.dataOffset + entry.packedSize / 2, 3}}) {
            std::string bytes = good;
            bytes[where] ^= 0x01;
            writeAll(dir.file("day.rar"), bytes);
            for (const std::string cmd : {"t", "x"}) {
                const auto r =
                    runDetached({"env", "PIAR_PASSWORD=" + Password, piarPath(), cmd, "day.rar"}, dir.path());
                EXPECT_EQ(r.exitCode, exitCode) << level << " " << cmd << " at " << where << ": " << r.err;
            }
        }
    }
}

}  // namespace
