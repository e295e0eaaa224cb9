#include "packer/codec/parse/FastParser.h"

#include "packer/base/Bytes.h"
#include "packer/codec/parse/internal/SequenceWriter.h"

#include <algorithm>

namespace piar {

namespace {

// Literal bits of the bytes a choice covers: exact for the first bytes, the average beyond.
int literalsPrice(const PriceModel& prices, const std::uint8_t* p, std::uint32_t length)
{
    const std::uint32_t exact = std::min<std::uint32_t>(length, 32);
    int price = 0;
    for (std::uint32_t i = 0; i < exact; ++i)
        price += prices.literal(p[i]);
    return price + static_cast<int>(length - exact) * (price / static_cast<int>(exact));
}

}  // namespace

FastParser::FastParser(const FastParserSettings& settings)
    : settings_(settings), finder_(settings.windowLog, settings.depth, settings.niceLength)
{}

FastParser::Choice FastParser::bestAt(const Stretch& s, SequenceWriter& w, std::size_t pos, std::uint32_t maxLength)
{
    Choice best;
    const std::uint8_t* cur = s.data + pos;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t d = w.reps.dist[i];
        if (d == 0)
            continue;
        const std::uint32_t len = bytes::commonLength(cur - d, cur, maxLength);
        if (len < 2)
            continue;
        const int value = literalsPrice(w.prices, cur, len) - w.prices.choice(i, len, d, w.reps.lastLength);
        if (value > best.value)
            best = {len, d, value};
    }
    const Match m = finder_.find(pos, maxLength);
    if (m.length >= rar5::minMatchAt(m.distance) && m.distance <= s.maxDistance && m.length > best.length) {
        const int index = w.reps.find(m.distance);
        const int value =
            literalsPrice(w.prices, cur, m.length) - w.prices.choice(index, m.length, m.distance, w.reps.lastLength);
        if (value > best.value)
            best = {m.length, m.distance, value};
    }
    return best;
}

void FastParser::parseSegment(const Stretch& s, SequenceWriter& w, std::size_t end)
{
    std::size_t pos = w.anchor();
    while (pos + 2 <= end) {
        const auto maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos, rar5::maxMatch));
        Choice c = bestAt(s, w, pos, maxLength);
        if (c.value <= 0) {
            // Nothing here: the longer nothing matched, the farther the next look.
            pos += 1 + ((pos - w.anchor()) >> settings_.skipShift);
            continue;
        }
        while (c.length < settings_.lazyBelow && pos + 3 <= end) {
            const auto nextMax = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos - 1, rar5::maxMatch));
            const Choice next = bestAt(s, w, pos + 1, nextMax);
            if (next.value <= c.value + 1)
                break;
            ++pos;
            c = next;
        }
        // Bytes skipped over may belong to the match.
        while (pos > w.anchor() && pos - c.distance > s.oldest && c.length < rar5::maxMatch &&
               s.data[pos - 1] == s.data[pos - 1 - c.distance]) {
            --pos;
            ++c.length;
        }
        w.match(pos, c.length, c.distance);
        const std::size_t indexEnd = pos + std::min<std::uint32_t>(c.length, settings_.insertLimit);
        for (std::size_t p = pos + 1; p < indexEnd; ++p)
            finder_.insert(p);
        pos += c.length;
    }
}

void FastParser::parse(const Stretch& s, SequenceSink& out)
{
    finder_.reset(s.data, s.end);
    for (std::size_t p = s.primeFrom; p < s.begin; ++p)
        finder_.insert(p);
    // A stretch starts with an empty repeat list and fresh prices: it depends on its own bytes only.
    ParseState state;
    SequenceWriter w(s.data, s.begin, out, state);
    for (const LongMatch* lm = s.longBegin; lm != s.longEnd; ++lm) {
        parseSegment(s, w, lm->pos);
        w.match(lm->pos, lm->length, lm->distance);
        const std::size_t matchEnd = lm->pos + lm->length;
        for (std::size_t p = matchEnd - std::min<std::size_t>(lm->length, settings_.insertLimit); p < matchEnd; ++p)
            finder_.insert(p);
    }
    parseSegment(s, w, s.end);
    w.finish(s.end);
}

}  // namespace piar
