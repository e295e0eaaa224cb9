#include "tests/packer/PiarTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace piartest {

RunResult run(const std::vector<std::string>& argv, const std::string& cwd)
{
    ScratchDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKiB = usage.ru_maxrss;
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    return r;
}

std::string piarPath() { return PIAR_EXECUTABLE; }

int bsdtarExtract(const std::string& archive, const std::string& dir)
{
    std::filesystem::create_directories(dir);
    return run({"bsdtar", "-xf", archive, "-C", dir}).exitCode;
}

int unarExtract(const std::string& archive, const std::string& dir)
{
    std::filesystem::create_directories(dir);
    return run({"unar", "-q", "-f", "-D", "-o", dir, archive}).exitCode;
}

std::string randomBytes(std::size_t size, std::uint64_t seed, unsigned alphabet)
{
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() % alphabet);
    return s;
}

std::string multilingualText(std::size_t size, std::uint64_t seed)
{
    static const char* const words[] = {
        "backup", "database", "record", "customer", "invoice", "amount", "Zahlung", "Kunde",  "Rechnung", "Größe",
        "счёт",   "клиент",   "сумма",  "データ",   "顧客",    "請求書", "résumé",  "façade", "niño",     "Straße",
    };
    std::mt19937_64 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % std::size(words)];
        s += (rng() % 12 == 0) ? ".\n" : " ";
        if (rng() % 9 == 0)
            s += std::to_string(rng() % 100000) + " ";
    }
    s.resize(size);
    return s;
}

std::string shortMatches(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::string s = randomBytes(std::min<std::size_t>(size, 256), seed);
    s.resize(size);
    for (std::size_t p = 256; p + 2 <= size; p += 2) {
        const std::uint64_t r = rng();
        if (r % 12 == 0) {
            s[p] = static_cast<char>(r >> 8);
            s[p + 1] = static_cast<char>(r >> 16);
        } else {
            const std::size_t from = p - 2 - (r >> 32) % 253;
            s[p] = s[from];
            s[p + 1] = s[from + 1];
        }
    }
    return s;
}

std::string recordStream(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::string s;
    std::uint32_t id = 1000;
    while (s.size() < size) {
        const unsigned layout = rng() % 3;
        s += static_cast<char>(0x10 + layout);  // record kind
        for (int field = 0; field < 4 + static_cast<int>(layout); ++field) {
            s += static_cast<char>(field + 1);  // attribute tag
            const std::uint32_t v = field == 0 ? id++ : static_cast<std::uint32_t>(rng() % (field * 1000 + 7));
            s.append(reinterpret_cast<const char*>(&v), 4);
        }
        s += multilingualText(8 + rng() % 24, rng());
        s += '\0';
    }
    s.resize(size);
    return s;
}

}  // namespace piartest
