#pragma once
#include "tests/support/ScratchDir.h"

// Helpers shared by the piar tests: scratch directories, running the real programs (piar, bsdtar)
// as child processes, and deterministic test inputs.

#include <cstdint>
#include <string>
#include <vector>

namespace piartest {

// A fresh directory under the system temp dir, removed with its contents at the end of the test.
struct RunResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
    long peakKiB = 0;  // the child's peak resident memory (at least the test's own when it forked)
};

// Runs a program with the arguments, in `cwd` when not empty, and waits for it.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd = {});

// The built piar executable.
std::string piarPath();

// Extracts with bsdtar (libarchive) into dir and returns its exit code.
int bsdtarExtract(const std::string& archive, const std::string& dir);

// Extracts with unar (The Unarchiver, a second independent RAR 5.0 reader) into dir, without the
// folder it would otherwise make, and returns its exit code.
int unarExtract(const std::string& archive, const std::string& dir);

// Deterministic generators of test data.
std::string randomBytes(std::size_t size, std::uint64_t seed, unsigned alphabet = 256);
std::string multilingualText(std::size_t size, std::uint64_t seed);
std::string recordStream(std::size_t size, std::uint64_t seed);  // repeated record layouts, like a database dump
// The densest parse there is: after 256 random bytes, each pair of bytes a copy of the pair 2 to
// 254 bytes back, one pair in twelve random instead (without new bytes the copies would soon
// agree over long stretches). Only 2-byte matches at near distances pay, and they pay better
// than literals: the optimal parse makes about one sequence per 2.3 bytes.
std::string shortMatches(std::size_t size, std::uint64_t seed);

}  // namespace piartest
