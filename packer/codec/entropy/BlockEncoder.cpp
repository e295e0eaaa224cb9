#include "packer/codec/entropy/BlockEncoder.h"

#include "packer/codec/rar5/Huffman.h"
#include "packer/codec/rar5/Rar5Coding.h"

#include <algorithm>
#include <cassert>

namespace piar {

namespace {
constexpr std::size_t blockTokens = 1u << 15;  // symbols per block: tables adapt to changing data
}  // namespace

BlockEncoder::BlockEncoder(Sink sink)
    : sink_(std::move(sink)),
      mainFreq_(rar5::mainSymbols),
      distFreq_(rar5::distSymbols),
      lowFreq_(rar5::lowDistSymbols),
      repLenFreq_(rar5::repLenSymbols)
{
    tokens_.reserve(blockTokens + 1);
}

void BlockEncoder::push(const Token& t)
{
    // A full block is written only once the next symbol exists, so the final block is never empty.
    if (tokens_.size() == blockTokens + 1) {
        flushBlock(0, blockTokens, false);
        tokens_.erase(tokens_.begin(), tokens_.begin() + blockTokens);
    }
    tokens_.push_back(t);
}

void BlockEncoder::match(std::uint32_t length, std::uint32_t distance)
{
    const int index = reps_.find(distance);
    if (index == 0 && length == reps_.lastLength) {
        push({0, static_cast<std::uint16_t>(length), rar5::symLastRepeat});
    } else if (index >= 0) {
        push({0, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(rar5::symRepeat0 + index)});
    } else {
        assert(length >= rar5::minMatchAt(distance));
        const rar5::CodeSlot ls = rar5::lengthSlot(length - rar5::lengthBonus(distance) - 2);
        push({distance, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(rar5::symMatch0 + ls.slot)});
    }
    reps_.use(index, distance, length);
}

std::size_t BlockEncoder::encode(const std::uint8_t* data, const std::vector<Sequence>& sequences)
{
    std::size_t covered = 0;
    for (const Sequence& s : sequences) {
        for (std::uint32_t i = 0; i < s.literals; ++i)
            push({0, 1, data[covered + i]});
        covered += s.literals + s.length;
        if (s.length > 0)
            match(s.length, s.distance);
    }
    return covered;
}

void BlockEncoder::finish()
{
    // The last symbol goes into a block of its own, where every table has one-bit codes. Two
    // readers need this:
    // - libarchive up to 3.6 reads past the data when its decoder pauses (after more than half
    //   the window of output) exactly at the end of the last block;
    // - unar as Debian builds it fails when it peeks for a symbol (as many bits as the table's
    //   longest code, up to 10) past the end of the data, even where the code itself fits.
    // A one-symbol block never makes the first pause and never peeks past its own bits.
    const std::size_t n = tokens_.size();
    if (n > 1)
        flushBlock(0, n - 1, false);
    flushBlock(n == 0 ? 0 : n - 1, n, true);
    tokens_.clear();
}

void BlockEncoder::writeTables(BitWriter& out, const std::vector<std::uint8_t>& lengths)
{
    // Run-length form of the code lengths: 0..15 literal, 16/17 repeat previous, 18/19 zeros.
    struct Item {
        std::uint8_t symbol;
        std::uint8_t bits;
        std::uint8_t extra;
    };
    std::vector<Item> items;
    std::vector<std::uint32_t> freq(rar5::levelSymbols, 0);
    const auto add = [&](std::uint8_t s, std::uint8_t bits, std::uint8_t extra) {
        items.push_back({s, bits, extra});
        ++freq[s];
    };
    for (std::size_t i = 0; i < lengths.size();) {
        const std::uint8_t v = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == v)
            ++run;
        if (v == 0) {
            run = std::min<std::size_t>(run, 138);
            if (run >= 11)
                add(19, 7, static_cast<std::uint8_t>(run - 11));
            else if (run >= 3)
                add(18, 3, static_cast<std::uint8_t>(run - 3));
            else
                add(0, 0, 0), run = 1;
            i += run;
            continue;
        }
        add(v, 0, 0);
        ++i;
        std::size_t rest = run - 1;
        while (rest >= 3) {
            const std::size_t n = std::min<std::size_t>(rest, 138);
            if (n >= 11)
                add(17, 7, static_cast<std::uint8_t>(n - 11));
            else
                add(16, 3, static_cast<std::uint8_t>(n - 3));
            rest -= n;
            i += n;
        }
    }
    const auto levelLengths = buildCodeLengths(freq, rar5::maxCodeLength);
    const auto levelCodes = buildCanonicalCodes(levelLengths);
    for (int i = 0; i < rar5::levelSymbols;) {
        const std::uint8_t v = levelLengths[i];
        if (v == 0) {
            int run = 1;
            while (i + run < rar5::levelSymbols && levelLengths[i + run] == 0 && run < 17)
                ++run;
            if (run >= 3) {
                out.put(15, 4);
                out.put(run - 2, 4);
                i += run;
                continue;
            }
            out.put(0, 4);
        } else if (v == 15) {
            out.put(15, 4);
            out.put(0, 4);
        } else {
            out.put(v, 4);
        }
        ++i;
    }
    for (const Item& it : items) {
        out.put(levelCodes[it.symbol], levelLengths[it.symbol]);
        if (it.bits)
            out.put(it.extra, it.bits);
    }
}

void BlockEncoder::flushBlock(std::size_t begin, std::size_t end, bool last)
{
    std::fill(mainFreq_.begin(), mainFreq_.end(), 0);
    std::fill(distFreq_.begin(), distFreq_.end(), 0);
    std::fill(lowFreq_.begin(), lowFreq_.end(), 0);
    std::fill(repLenFreq_.begin(), repLenFreq_.end(), 0);
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens_[i];
        ++mainFreq_[t.symbol];
        if (t.symbol < rar5::symRepeat0)
            continue;
        if (t.symbol < rar5::symMatch0) {
            ++repLenFreq_[rar5::lengthSlot(t.length - 2u).slot];
            continue;
        }
        const rar5::CodeSlot ds = rar5::distanceSlot(t.distance);
        ++distFreq_[ds.slot];
        if (ds.bits >= 4)
            ++lowFreq_[ds.extra & 15];
    }
    const auto mainLen = buildCodeLengths(mainFreq_, rar5::maxCodeLength);
    const auto distLen = buildCodeLengths(distFreq_, rar5::maxCodeLength);
    const auto lowLen = buildCodeLengths(lowFreq_, rar5::maxCodeLength);
    const auto repLen = buildCodeLengths(repLenFreq_, rar5::maxCodeLength);
    std::vector<std::uint8_t> all;
    all.reserve(mainLen.size() + distLen.size() + lowLen.size() + repLen.size());
    all.insert(all.end(), mainLen.begin(), mainLen.end());
    all.insert(all.end(), distLen.begin(), distLen.end());
    all.insert(all.end(), lowLen.begin(), lowLen.end());
    all.insert(all.end(), repLen.begin(), repLen.end());
    const auto mainCode = buildCanonicalCodes(mainLen);
    const auto distCode = buildCanonicalCodes(distLen);
    const auto lowCode = buildCanonicalCodes(lowLen);
    const auto repCode = buildCanonicalCodes(repLen);

    bits_.clear();
    writeTables(bits_, all);
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens_[i];
        bits_.put(mainCode[t.symbol], mainLen[t.symbol]);
        if (t.symbol < rar5::symRepeat0)
            continue;
        if (t.symbol < rar5::symMatch0) {
            const rar5::CodeSlot ls = rar5::lengthSlot(t.length - 2u);
            bits_.put(repCode[ls.slot], repLen[ls.slot]);
            if (ls.bits)
                bits_.put(ls.extra, ls.bits);
            continue;
        }
        const rar5::CodeSlot ls = rar5::lengthSlot(t.length - rar5::lengthBonus(t.distance) - 2u);
        if (ls.bits)
            bits_.put(ls.extra, ls.bits);
        const rar5::CodeSlot ds = rar5::distanceSlot(t.distance);
        bits_.put(distCode[ds.slot], distLen[ds.slot]);
        if (ds.bits >= 4) {
            if (ds.bits > 4)
                bits_.putLong(ds.extra >> 4, ds.bits - 4);
            bits_.put(lowCode[ds.extra & 15], lowLen[ds.extra & 15]);
        } else if (ds.bits > 0) {
            bits_.put(ds.extra, ds.bits);
        }
    }
    const std::uint64_t totalBits = bits_.bitCount();
    const auto& data = bits_.finish();
    const auto size = static_cast<std::uint32_t>(data.size());
    const unsigned sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    std::uint8_t header[5];
    header[0] = static_cast<std::uint8_t>(0x80 | (last ? 0x40 : 0) | ((sizeBytes - 1) << 3) | ((totalBits - 1) & 7));
    header[1] =
        static_cast<std::uint8_t>(0x5A ^ header[0] ^ (size & 0xFF) ^ ((size >> 8) & 0xFF) ^ ((size >> 16) & 0xFF));
    for (unsigned i = 0; i < sizeBytes; ++i)
        header[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    blockBytes_.assign(header, header + 2 + sizeBytes);
    blockBytes_.insert(blockBytes_.end(), data.begin(), data.end());
    sink_(blockBytes_.data(), blockBytes_.size());
}

}  // namespace piar
