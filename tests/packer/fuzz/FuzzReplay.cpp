// Runs a fuzz target without libFuzzer, for CTest: every file of the seed corpus as it is, then a
// fixed number of deterministic mutations of them (flipped, inserted and cut bytes).
//
// usage: <target> CORPUS_DIR [MUTATIONS]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS]\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    const long mutations = argc > 2 ? std::atol(argv[2]) : 200;
    std::mt19937_64 rng(20261216);
    for (long i = 0; i < mutations; ++i) {
        std::vector<std::uint8_t> input = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const std::size_t at = rng() % input.size();
            switch (rng() % 4) {
            case 0:
                input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                input[at] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                input.insert(input.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
                break;
            default:
                input.resize(at);
                break;
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu seeds and %ld mutations passed\n", seeds.size(), mutations);
    return 0;
}
