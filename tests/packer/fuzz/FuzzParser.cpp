// Fuzz target: whatever the input, every level's parser keeps the contract the block encoder
// relies on (codectest::checkParse), with stretches and windows small enough that inputs cross
// them; and the Compressor's output is the same on one thread and on three. The first byte picks
// the level, the stretch size and how often the rest is repeated.

#include "tests/packer/codec/CodecTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int level = 1 + (data[0] & 7) % 5;
    const std::size_t stretch = std::size_t(4) << 10 << ((data[0] >> 3) & 3);  // 4 to 32 KiB
    const unsigned copies = 1 + (data[0] >> 5) * 9;
    std::string input;
    for (unsigned i = 0; i < copies && input.size() < (300u << 10); ++i) {
        input.append(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!input.empty() && i % 2 == 1)
            input[input.size() / 3] ^= static_cast<char>(i);  // near, not exact, repeats
    }
    const piar::CodecSettings settings = codectest::smallStretches(level, stretch);
    const std::string problem = codectest::checkParse(settings, input);
    if (!problem.empty()) {
        std::fprintf(stderr, "-m%d, %zu bytes, stretch %zu: %s\n", level, input.size(), stretch, problem.c_str());
        std::abort();
    }
    if (codectest::compress(settings, 1, input) != codectest::compress(settings, 3, input)) {
        std::fprintf(stderr, "-m%d, %zu bytes: output differs between one and three threads\n", level, input.size());
        std::abort();
    }
    return 0;
}
