#include "packer/codec/rar5/Huffman.h"

#include <algorithm>
#include <numeric>

namespace piar {

namespace {

// Plain Huffman lengths by repeatedly joining the two lightest nodes (two-queue method on sorted leaves).
void huffmanLengths(const std::vector<std::uint32_t>& freqs, const std::vector<int>& used, std::vector<int>& depth)
{
    const size_t n = used.size();
    std::vector<std::uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; ++i)
        weight[i] = freqs[used[i]];
    // Leaves are sorted by weight; internal nodes are created in non-decreasing weight order.
    size_t leaf = 0, inner = n, next = n;
    auto takeLightest = [&]() {
        if (leaf < n && (inner >= next || weight[leaf] <= weight[inner]))
            return leaf++;
        return inner++;
    };
    while (next < 2 * n - 1) {
        const size_t a = takeLightest();
        const size_t b = takeLightest();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<int>(next);
        ++next;
    }
    depth.assign(2 * n - 1, 0);
    for (size_t i = 2 * n - 2; i-- > 0;)
        depth[i] = depth[parent[i]] + 1;
}

}  // namespace

std::vector<std::uint8_t> buildCodeLengths(const std::vector<std::uint32_t>& freqsIn, int maxLength)
{
    std::vector<std::uint32_t> freqs = freqsIn;
    std::vector<std::uint8_t> lengths(freqs.size(), 0);
    std::vector<int> used;
    for (size_t i = 0; i < freqs.size(); ++i)
        if (freqs[i] > 0)
            used.push_back(static_cast<int>(i));
    if (used.empty()) {
        // Some readers (unar) reject a table without codes, so even an unused one gets two.
        lengths[0] = lengths[1] = 1;
        return lengths;
    }
    if (used.size() == 1) {
        // A second, never emitted symbol makes the one-bit code complete.
        const int other = used[0] == 0 ? 1 : 0;
        lengths[used[0]] = 1;
        lengths[other] = 1;
        return lengths;
    }
    for (;;) {
        std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freqs[a] < freqs[b]; });
        std::vector<int> depth;
        huffmanLengths(freqs, used, depth);
        const int longest = *std::max_element(depth.begin(), depth.begin() + used.size());
        if (longest <= maxLength) {
            for (size_t i = 0; i < used.size(); ++i)
                lengths[used[i]] = static_cast<std::uint8_t>(depth[i]);
            return lengths;
        }
        // Flatten the distribution and try again; converges because equal weights give a balanced tree.
        for (int s : used)
            freqs[s] = (freqs[s] >> 1) | 1;
    }
}

std::vector<std::uint16_t> buildCanonicalCodes(const std::vector<std::uint8_t>& lengths)
{
    int count[17] = {};
    for (auto l : lengths)
        ++count[l];
    count[0] = 0;
    std::uint32_t nextCode[17] = {};
    std::uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + count[len - 1]) << 1;
        nextCode[len] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] > 0)
            codes[s] = static_cast<std::uint16_t>(nextCode[lengths[s]]++);
    return codes;
}

}  // namespace piar
