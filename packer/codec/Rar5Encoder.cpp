/*
 * Parses the input greedily with a look ahead, queues the chosen literals, repeats and matches as
 * tokens, and writes them as Huffman-coded blocks of at most 2^14 symbols. The main loop refills
 * the window, takes one parsing step and moves on; choices are weighed in estimated bits, and each
 * encoded block's code lengths become the estimates for the next. The list of four recent
 * distances and the last length must change in the same way and order as in the decoder, because
 * repeat symbols only refer to them. Match finder positions are relative to its window, so they
 * shift when the window slides.
 */
#include "packer/codec/Rar5Encoder.h"

#include "packer/codec/Huffman.h"
#include "packer/codec/Rar5Coding.h"

#include <algorithm>

namespace piar {

namespace {

constexpr std::size_t blockTokens = 1u << 14;  // symbols per block: tables adapt to changing data
constexpr std::uint32_t maxMatch = rar5::maxCodedLength;
// The 16 extra bytes let a full-length match still be seen after the lazy search has moved up to
// 16 positions on without a refill.
constexpr std::size_t lookahead = maxMatch + 16;
constexpr int tableSize = rar5::mainSymbols + rar5::distSymbols + rar5::lowDistSymbols + rar5::repLenSymbols;

// Zero has no leading one bit to find and is not allowed; the callers handle small values before
// they get here.
int log2Floor(std::uint32_t v) { return 31 - __builtin_clz(v); }

// Slot and extra bits of a length value (length - 2), shared by match and repeat lengths.
struct Slot {
    unsigned slot;
    unsigned bits;
    std::uint32_t extra;
};

// Values below 8 have a slot each; above that, four slots share each power of two and the rest
// goes into extra bits. For v = 13, bits is 1, the slot is 8 + 2 = 10, which starts at 12, and
// extra is 1. The longest coded length gives v = 4095 and slot 43, the last of the 44.
Slot lengthSlot(std::uint32_t v)
{
    if (v < 8)
        return {v, 0, 0};
    const unsigned bits = log2Floor(v) - 2;
    const unsigned slot = 4 * (bits + 1) + ((v >> bits) & 3);
    return {slot, bits, v - ((4u | (slot & 3)) << bits)};
}

// Distances start at 1, so 0 would wrap. Here two slots share each power of two: distance 100
// gives d = 99, 5 extra bits, slot 12 + 1 = 13, which starts at 96, and extra 3.
Slot distanceSlot(std::uint32_t distance)
{
    const std::uint32_t d = distance - 1;
    if (d < 4)
        return {d, 0, 0};
    const unsigned bits = log2Floor(d) - 1;
    const unsigned slot = 2 * (bits + 1) + ((d >> bits) & 1);
    return {slot, bits, d - ((2u | (slot & 1)) << bits)};
}

// The decoder adds these to a new match's length for far distances.
std::uint32_t lengthBonus(std::uint32_t distance)
{
    return (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000);
}

}  // namespace

// The values follow the field order of EncoderSettings. Any level outside 1 to 4 gets the
// strongest set. Level 1 has lazyBelow 0 and so never looks ahead.
EncoderSettings EncoderSettings::forLevel(int level)
{
    EncoderSettings s;
    switch (level) {
    case 1:
        s = {4u << 20, 16, 4, 2, 24, 0, 8};
        break;
    case 2:
        s = {1u << 20, 17, 4, 16, 64, 16, 16};
        break;
    case 3:
        s = {2u << 20, 18, 4, 64, 128, 32, 32};
        break;
    case 4:
        s = {16u << 20, 20, 4, 64, 128, 32, 32};
        break;
    default:
        s = {32u << 20, 21, 4, 128, 192, 64, 64};
        break;
    }
    return s;
}

// The first block is parsed before any real code lengths exist, so the prices start as guesses: 8
// bits for a literal, 9 for the other main symbols. A 3-byte match at distance 1 then costs 9 + 6
// = 15 bits against 24 for literals.
Rar5Encoder::Rar5Encoder(const EncoderSettings& settings, Sink sink)
    : settings_(settings),
      sink_(std::move(sink)),
      finder_(settings.dictionary, settings.hashBits, settings.chainBytes, settings.depth, settings.niceLength),
      mainFreq_(rar5::mainSymbols),
      distFreq_(rar5::distSymbols),
      lowFreq_(rar5::lowDistSymbols),
      repLenFreq_(rar5::repLenSymbols),
      mainPrice_(rar5::mainSymbols, 9),
      distPrice_(rar5::distSymbols, 6),
      lowPrice_(rar5::lowDistSymbols, 4),
      repLenPrice_(rar5::repLenSymbols, 5)
{
    std::fill(mainPrice_.begin(), mainPrice_.begin() + 256, 8);
    tokens_.reserve(blockTokens + 2);
}

int Rar5Encoder::literalsPrice(const std::uint8_t* p, std::uint32_t length) const
{
    int price = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        price += mainPrice_[p[i]];
    return price;
}

// The length must be at least 2 plus the bonus, or the subtraction wraps. With the starting
// prices, length 10 at distance 100 costs 9 + 1 for the length, 6 for the distance slot, 1 raw bit
// and 4 for the low distance symbol: 21 bits.
int Rar5Encoder::matchPrice(std::uint32_t length, std::uint32_t distance) const
{
    const Slot ls = lengthSlot(length - lengthBonus(distance) - 2);
    const Slot ds = distanceSlot(distance);
    int price = mainPrice_[rar5::symMatch0 + ls.slot] + static_cast<int>(ls.bits) + distPrice_[ds.slot];
    if (ds.bits >= 4)
        price += static_cast<int>(ds.bits) - 4 + lowPrice_[ds.extra & 15];
    else
        price += static_cast<int>(ds.bits);
    return price;
}

int Rar5Encoder::repeatPrice(int index, std::uint32_t length, std::uint32_t lastLength) const
{
    // The same distance and length as last time need one symbol and nothing else. lastLength_
    // starts at 0, which no candidate length equals.
    if (index == 0 && length == lastLength)
        return mainPrice_[rar5::symLastRepeat];
    const Slot ls = lengthSlot(length - 2);
    return mainPrice_[rar5::symRepeat0 + index] + repLenPrice_[ls.slot] + static_cast<int>(ls.bits);
}

void Rar5Encoder::updatePrices(const std::vector<std::uint8_t>& mainLen, const std::vector<std::uint8_t>& distLen,
                               const std::vector<std::uint8_t>& lowLen, const std::vector<std::uint8_t>& repLen)
{
    // Symbols the block did not use are priced as rare ones.
    const auto copy = [](const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to, std::uint8_t unused) {
        // A length of 0 means the symbol has no code; taken as a price it would make unused
        // symbols look free.
        for (std::size_t i = 0; i < from.size(); ++i)
            to[i] = from[i] ? from[i] : unused;
    };
    copy(mainLen, mainPrice_, 13);
    copy(distLen, distPrice_, 9);
    copy(lowLen, lowPrice_, 6);
    copy(repLen, repLenPrice_, 8);
}

// A result with value 0 and length 0 means a literal is best. Only a strictly better value
// replaces the current one, so on a tie the repeat, tried first, wins over the new match.
Rar5Encoder::Choice Rar5Encoder::bestAt(std::size_t pos, std::uint32_t maxLength)
{
    Choice best;
    const std::uint8_t* cur = finder_.at(pos);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t r = reps_[i];
        // An unset entry has no distance, and one larger than pos would point before the window's
        // buffer.
        if (r == 0 || r > pos)
            continue;
        const std::uint32_t len = finder_.commonLength(cur - r, cur, maxLength);
        if (len < 2)
            continue;
        const int value = literalsPrice(cur, len) - repeatPrice(i, len, lastLength_);
        if (value > best.value)
            best = {len, r, i, value};
    }
    // This also registers pos in the hash chains, so it runs even when a repeat has already won,
    // and must run only once per position.
    const Match m = finder_.findAndInsert(pos, maxLength);
    // A shorter match cannot be coded once the bonus is taken off: at distance 0x3000 the least
    // length is 4. The test also drops an empty result.
    if (m.length >= 2 + lengthBonus(m.distance)) {
        const int value = literalsPrice(cur, m.length) - matchPrice(m.length, m.distance);
        if (value > best.value)
            best = {m.length, m.distance, -1, value};
    }
    return best;
}

// The repeat list and last length are zero only in a new encoder, so each stream needs its own
// object. Empty input still produces one block, marked as last.
std::uint64_t Rar5Encoder::compress(const Source& source)
{
    std::uint64_t total = 0;
    std::size_t pos = 0;
    std::size_t indexedUpTo = 0;  // positions below this are in the hash chains
    for (;;) {
        // The finder must know the position before the refill, which measures the lookahead from
        // it and may slide the window. The cursor then tells how far the data moved, and both
        // local positions follow it.
        finder_.advanceTo(pos);
        finder_.refill(source, lookahead);
        const std::size_t moved = pos - finder_.cursor();
        pos -= moved;
        indexedUpTo -= moved;
        if (finder_.available(pos) == 0)
            break;
        const std::size_t next = lazyStep(pos, indexedUpTo);
        total += next - pos;
        pos = next;
    }
    flushBlock(true);
    return total;
}

// The limit keeps comparisons inside the filled data near the end of the input, and lengths within
// what the slots can express.
std::uint32_t Rar5Encoder::maxLengthAt(std::size_t pos) const
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(finder_.available(pos), maxMatch));
}

// Registers the positions of a match that were not searched from; long matches at the fast levels
// only register their start.
void Rar5Encoder::indexRange(std::size_t from, std::size_t matchStart, std::size_t end)
{
    std::size_t indexEnd = end;
    // With matchStart 100, from 101, end 400 and a limit of 32, positions 101 to 131 are inserted.
    // When from is already past the limit, nothing is.
    if (settings_.insertLimit != 0 && end - matchStart > settings_.insertLimit)
        indexEnd = std::max(from, matchStart + settings_.insertLimit);
    for (std::size_t p = from; p < indexEnd; ++p)
        finder_.insert(p);
}

// On return indexedUpTo equals the returned position, so the next step's search does not register
// a position twice.
std::size_t Rar5Encoder::lazyStep(std::size_t pos, std::size_t& indexedUpTo)
{
    Choice cur = bestAt(pos, maxLengthAt(pos));
    indexedUpTo = pos + 1;
    if (cur.value <= 0) {
        emitLiteral(*finder_.at(pos));
        return pos + 1;
    }
    // Each round compares the choice at pos with one a byte later and moves on while the later one
    // wins. More than one byte must be available, or pos + 1 would have no data.
    while (cur.length < settings_.lazyBelow && finder_.available(pos) > 1) {
        Choice next = bestAt(pos + 1, maxLengthAt(pos + 1));
        indexedUpTo = pos + 2;
        // The later choice must save at least two bits more: against a value of 20, 21 is refused
        // and 22 accepted.
        if (next.value <= cur.value + 1)
            break;
        // A literal changes neither the repeat list nor the last length, so the repeat index found
        // for the next position remains valid.
        emitLiteral(*finder_.at(pos));
        ++pos;
        cur = next;
    }
    emitChoice(cur);
    const std::size_t end = pos + cur.length;
    indexRange(indexedUpTo, pos, end);
    // Positions left out by the insert limit count as done too; they are not registered later.
    indexedUpTo = end;
    return end;
}

void Rar5Encoder::emitLiteral(std::uint8_t byte)
{
    // Blocks are closed before a new symbol, so the last block is never empty.
    if (tokens_.size() >= blockTokens)
        flushBlock(false);
    tokens_.push_back({0, 1, byte});
}

void Rar5Encoder::emitChoice(const Choice& c)
{
    if (tokens_.size() >= blockTokens)
        flushBlock(false);
    // This symbol leaves the state as it is: the distance is already in front and the length is
    // unchanged.
    if (c.repIndex == 0 && c.length == lastLength_) {
        tokens_.push_back({0, static_cast<std::uint16_t>(c.length), rar5::symLastRepeat});
    } else if (c.repIndex >= 0) {
        const auto sym = static_cast<std::uint16_t>(rar5::symRepeat0 + c.repIndex);
        tokens_.push_back({static_cast<std::uint32_t>(c.repIndex), static_cast<std::uint16_t>(c.length), sym});
        const std::uint32_t d = reps_[c.repIndex];
        // The used distance moves to the front and those before it shift down: a, b, c, d with
        // index 2 becomes c, a, b, d.
        for (int i = c.repIndex; i > 0; --i)
            reps_[i] = reps_[i - 1];
        reps_[0] = d;
        lastLength_ = c.length;
    } else {
        const Slot ls = lengthSlot(c.length - lengthBonus(c.distance) - 2);
        const auto sym = static_cast<std::uint16_t>(rar5::symMatch0 + ls.slot);
        tokens_.push_back({c.distance, static_cast<std::uint16_t>(c.length), sym});
        // A new distance pushes out the oldest, without a check whether it is in the list already,
        // so the list may hold duplicates.
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = c.distance;
        lastLength_ = c.length;
    }
}

// The four tables are treated as one sequence, so a run may cross from one into the next. The runs
// are collected first, because the code for the run symbols is built from their counts and must be
// written ahead of them.
void Rar5Encoder::writeTables(BitWriter& out, const std::vector<std::uint8_t>& lengths)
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
            // 138 is 11 + 127, the most that 7 extra bits express. The rest of a longer run is
            // picked up by the next round: 140 zeros become one run of 138 and two single zeros.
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
        // A repeat symbol copies the previous length, so the first of a run is written out. Seven
        // lengths of 8 become an 8 and symbol 16 with extra 3; a remainder below 3 goes back to
        // the outer loop.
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
            // Each of these lengths takes 4 bits, with 15 as an escape: a following 0 means a real
            // 15, and any other number n means n + 2 zeros. A run is thus 3 to 17 long; five zeros
            // are written as 15, 3.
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

// The sink has to use the bytes before it returns, as the same buffer is cleared for the next
// block.
void Rar5Encoder::flushBlock(bool last)
{
    const std::size_t n = tokens_.size();
    if (!last) {
        blockBytes_.clear();
        encodeBlock(0, n, false, blockBytes_);
        sink_(blockBytes_.data(), blockBytes_.size());
        tokens_.clear();
        return;
    }
    // The last symbol goes into a block of its own, where every table has one-bit codes. Two
    // readers need this:
    // - libarchive up to 3.6 reads past the data when its decoder pauses (after more than half
    //   the window of output) exactly at the end of the last block;
    // - unar as Debian builds it fails when it peeks for a symbol (as many bits as the table's
    //   longest code, up to 10) past the end of the data, even where the code itself fits.
    // A one-symbol block never makes the first pause and never peeks past its own bits.
    if (n > 1) {
        blockBytes_.clear();
        encodeBlock(0, n - 1, false, blockBytes_);
        sink_(blockBytes_.data(), blockBytes_.size());
    }
    blockBytes_.clear();
    // With no tokens the range is empty, but a block marked as last is still written.
    encodeBlock(n == 0 ? 0 : n - 1, n, true, blockBytes_);
    sink_(blockBytes_.data(), blockBytes_.size());
    tokens_.clear();
}

// Goes over the tokens twice, first to count symbols and then to write them. Both passes must
// derive the same slots, or a symbol could be written that has no code.
std::uint64_t Rar5Encoder::encodeBlock(std::size_t begin, std::size_t end, bool last, std::vector<std::uint8_t>& out)
{
    std::fill(mainFreq_.begin(), mainFreq_.end(), 0);
    std::fill(distFreq_.begin(), distFreq_.end(), 0);
    std::fill(lowFreq_.begin(), lowFreq_.end(), 0);
    std::fill(repLenFreq_.begin(), repLenFreq_.end(), 0);
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens_[i];
        ++mainFreq_[t.symbol];
        // Literals and the last-repeat symbol are complete in the main table.
        if (t.symbol < rar5::symRepeat0)
            continue;
        if (t.symbol < rar5::symMatch0) {
            ++repLenFreq_[lengthSlot(t.length - 2u).slot];
            continue;
        }
        const Slot ds = distanceSlot(t.distance);
        ++distFreq_[ds.slot];
        if (ds.bits >= 4)
            ++lowFreq_[ds.extra & 15];
    }
    const auto mainLen = buildCodeLengths(mainFreq_, rar5::maxCodeLength);
    const auto distLen = buildCodeLengths(distFreq_, rar5::maxCodeLength);
    const auto lowLen = buildCodeLengths(lowFreq_, rar5::maxCodeLength);
    const auto repLen = buildCodeLengths(repLenFreq_, rar5::maxCodeLength);
    std::vector<std::uint8_t> all;
    all.reserve(tableSize);
    // The decoder splits the list by position, so this order of tables is fixed.
    all.insert(all.end(), mainLen.begin(), mainLen.end());
    all.insert(all.end(), distLen.begin(), distLen.end());
    all.insert(all.end(), lowLen.begin(), lowLen.end());
    all.insert(all.end(), repLen.begin(), repLen.end());
    const auto mainCode = buildCanonicalCodes(mainLen);
    const auto distCode = buildCanonicalCodes(distLen);
    const auto lowCode = buildCanonicalCodes(lowLen);
    const auto repCode = buildCanonicalCodes(repLen);
    updatePrices(mainLen, distLen, lowLen, repLen);

    bits_.clear();
    writeTables(bits_, all);
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens_[i];
        bits_.put(mainCode[t.symbol], mainLen[t.symbol]);
        if (t.symbol < rar5::symRepeat0)
            continue;
        if (t.symbol < rar5::symMatch0) {
            const Slot ls = lengthSlot(t.length - 2u);
            bits_.put(repCode[ls.slot], repLen[ls.slot]);
            if (ls.bits)
                bits_.put(ls.extra, ls.bits);
            continue;
        }
        // For a new match the extra length bits come before the distance.
        const Slot ls = lengthSlot(t.length - lengthBonus(t.distance) - 2u);
        if (ls.bits)
            bits_.put(ls.extra, ls.bits);
        const Slot ds = distanceSlot(t.distance);
        bits_.put(distCode[ds.slot], distLen[ds.slot]);
        // Long distances send the upper extra bits raw and the lowest four through their own
        // table. Distance 100 has extra 3 in 5 bits: one raw 0 bit, then low symbol 3.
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
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    const unsigned sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    std::uint8_t header[5];
    // The low three bits tell how many bits of the last byte are used, less one: 1003 bits fill
    // 125 bytes and 3 bits, stored as 2. Bits 3 and 4 hold the number of size bytes, less one.
    header[0] = static_cast<std::uint8_t>(0x80 | (last ? 0x40 : 0) | ((sizeBytes - 1) << 3) | ((totalBits - 1) & 7));
    // The check byte covers the flags and all size bytes; size bytes that are not written are zero
    // and do not change it.
    header[1] =
        static_cast<std::uint8_t>(0x5A ^ header[0] ^ (size & 0xFF) ^ ((size >> 8) & 0xFF) ^ ((size >> 16) & 0xFF));
    for (unsigned i = 0; i < sizeBytes; ++i)
        header[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    out.insert(out.end(), header, header + 2 + sizeBytes);
    out.insert(out.end(), data.begin(), data.end());
    return totalBits;
}

}  // namespace piar
