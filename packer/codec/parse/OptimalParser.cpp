#include "packer/codec/parse/OptimalParser.h"

#include "packer/base/Bytes.h"
#include "packer/codec/parse/internal/SequenceWriter.h"

#include <algorithm>
#include <limits>

namespace piar {

namespace {

constexpr int unreached = std::numeric_limits<int>::max();

// The tree finder searches, and the parser parses, a stretch in chunks of this many positions.
constexpr std::size_t chunk = 64 * 1024;

constexpr unsigned nearBits = 16;
// Shorter matches are worth their symbols only this near (the coding adds to the length of
// farther ones).
constexpr std::uint32_t maxDistance2 = 0x100;
constexpr std::uint32_t maxDistance3 = 0x2000;

std::uint32_t hash3(const std::uint8_t* p)
{
    return ((p[0] | (p[1] << 8) | (p[2] << 16)) * 2654435761u) >> (32 - nearBits);
}

}  // namespace

OptimalParser::OptimalParser(const TreeSettings& tree, const FarSettings& far, const OptimalParserSettings& settings,
                             std::size_t region, std::size_t dictionary)
    : settings_(settings),
      finder_(tree, region),
      far_(far.step > 0 && dictionary > region ? std::make_unique<FarMatchFinder>(far, dictionary) : nullptr),
      near2_(1u << 16),
      near3_(1u << nearBits),
      nodes_(settings.span + 2 * rar5::maxMatch + 2)
{}

void OptimalParser::registerNear(const Stretch& s, std::size_t from, std::size_t to)
{
    for (std::size_t p = from; p < to && p + 3 <= s.end; ++p) {
        const auto self = static_cast<std::uint32_t>(p + 1);
        near2_[s.data[p] | (s.data[p + 1] << 8)] = self;
        near3_[hash3(s.data + p)] = self;
    }
}

void OptimalParser::find(const Stretch& s, std::size_t pos, std::uint32_t maxLength)
{
    matches_.clear();
    if (maxLength < 2)
        return;
    const std::uint8_t* cur = s.data + pos;
    const auto self = static_cast<std::uint32_t>(pos + 1);
    std::uint32_t best = 1;
    const auto probe = [&](std::uint32_t& slot, std::uint32_t maxDistance) {
        const std::uint32_t candidate = slot;
        slot = self;
        const std::uint32_t distance = self - candidate;
        if (candidate == 0 || distance > maxDistance)
            return;
        const std::uint32_t len = bytes::commonLength(cur - distance, cur, maxLength);
        if (len > best) {
            best = len;
            matches_.push_back({len, distance});
        }
    };
    probe(near2_[cur[0] | (cur[1] << 8)], maxDistance2);
    if (maxLength >= 3)
        probe(near3_[hash3(cur)], maxDistance3);
    if (pos >= found_.from() + found_.size())
        return;
    for (const Match* m = found_.begin(pos); m != found_.end(pos); ++m) {
        const std::uint32_t len = std::min(m->length, maxLength);
        if (len > best && m->distance <= s.maxDistance) {
            best = len;
            matches_.push_back({len, m->distance});
        }
    }
    // Positions are parsed in order, and the far repeats start and end in order: the last of them
    // starting at pos or before reaches farthest.
    while (farNext_ + 1 < farFound_.size() && farFound_[farNext_ + 1].pos <= pos)
        ++farNext_;
    if (farNext_ < farFound_.size() && farFound_[farNext_].pos <= pos &&
        farFound_[farNext_].pos + farFound_[farNext_].length > pos) {
        const LongMatch& m = farFound_[farNext_];
        const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(m.pos + m.length - pos, maxLength));
        // Its distance costs more than a near one's: below twice the nice length it is priced
        // against the near repeats (a record or two with a changed byte between) instead of being
        // taken at once.
        const std::uint32_t offered = len >= 2 * settings_.niceLength ? len : std::min(len, settings_.niceLength - 1);
        if (offered > best)
            matches_.push_back({offered, m.distance});
    }
}

void OptimalParser::parseSegment(const Stretch& s, SequenceWriter& w, std::size_t from, std::size_t end)
{
    const unsigned nice = settings_.niceLength;
    std::size_t pos = from;
    while (pos < end) {
        nodes_[0].price = 0;
        nodes_[0].reps = w.reps;
        std::size_t reach = 0;                           // farthest node priced so far
        std::size_t last = 0;                            // the node the chosen path ends at
        std::uint32_t takeLength = 0, takeDistance = 0;  // a long match taken at once from `last`
        std::size_t takeBack = 0;                        // ... that starts this many bytes earlier
        std::size_t skip = 0;                            // positions passed over when nothing matched
        const auto relax = [&](std::size_t to, int price, std::uint32_t length, std::uint32_t distance,
                               std::uint32_t first = 0) {
            for (; reach < to; ++reach)
                nodes_[reach + 1].price = unreached;
            if (price < nodes_[to].price)
                nodes_[to] = {price, length, distance, first, {}};
        };
        for (std::size_t i = 0;; ++i) {
            // A node no step passes over (or the end of the span) ends the search: every path to
            // farther nodes goes through it.
            if (i > 0 && (i == reach || i >= settings_.span)) {
                last = i;
                break;
            }
            Node& node = nodes_[i];
            if (i > 0) {
                // The step into this node is final now, and with it the repeat list it leaves.
                const RepeatState& before = nodes_[i - node.span()].reps;
                node.reps = before;
                if (node.first > 0)
                    node.reps.use(before.find(node.distance), node.distance, node.first);
                if (node.length > 1)
                    node.reps.use(node.reps.find(node.distance), node.distance, node.length);
            }
            const std::size_t p = pos + i;
            const auto maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(end - p, rar5::maxMatch));
            find(s, p, maxLength);
            const std::uint8_t* cur = s.data + p;
            const RepeatState& reps = node.reps;

            // A repeat or match of the nice length or more is taken without pricing further.
            std::uint32_t repLengths[4] = {0, 0, 0, 0};
            for (int r = 0; r < 4; ++r) {
                if (reps.dist[r] == 0)
                    continue;
                repLengths[r] = bytes::commonLength(cur - reps.dist[r], cur, maxLength);
                if (repLengths[r] >= nice && repLengths[r] > takeLength)
                    takeLength = repLengths[r], takeDistance = reps.dist[r];
            }
            if (!matches_.empty() && matches_.back().length >= nice && matches_.back().length > takeLength) {
                // The finder compares up to the nice length: the match taken is grown to its end.
                const Match& m = matches_.back();
                takeLength =
                    m.length + bytes::commonLength(cur - m.distance + m.length, cur + m.length, maxLength - m.length);
                takeDistance = m.distance;
            }
            if (takeLength > 0) {
                last = i;
                break;
            }
            if (i == 0 && matches_.empty() && *std::max_element(repLengths, repLengths + 4) < 2) {
                // Nothing here: the longer nothing matched, the farther the next look.
                skip = 1 + ((pos - w.anchor()) >> settings_.skipShift);
                break;
            }
            if (i == 0 && pos - w.anchor() > (std::size_t(1) << settings_.skipShift)) {
                // After a skip, the first match found may start among the bytes skipped.
                const Match& m = matches_.empty() ? Match{} : matches_.back();
                std::size_t back = 0;
                while (m.length > 0 && pos - back > w.anchor() && pos - back > m.distance &&
                       m.length + back < rar5::maxMatch &&
                       cur[-1 - static_cast<std::ptrdiff_t>(back)] ==
                           cur[-1 - static_cast<std::ptrdiff_t>(back + m.distance)])
                    ++back;
                if (back > 0) {
                    takeBack = back;
                    takeLength = m.length;
                    takeDistance = m.distance;
                    break;
                }
            }

            const int base = node.price;
            relax(i + 1, base + w.prices.literal(*cur), 1, 0);
            for (int r = 0; r < 4; ++r)
                for (std::uint32_t len = 2; len <= repLengths[r]; ++len)
                    relax(i + len, base + w.prices.choice(r, len, reps.dist[r], reps.lastLength), len, reps.dist[r]);
            std::uint32_t len = 2;
            for (const Match& m : matches_) {
                if (reps.find(m.distance) >= 0) {
                    len = m.length + 1;  // priced as a repeat above
                    continue;
                }
                const int distancePrice = base + w.prices.distance(m.distance);
                for (len = std::max(len, rar5::minMatchAt(m.distance)); len <= m.length; ++len)
                    relax(i + len, distancePrice + w.prices.matchLength(len, m.distance), len, m.distance);
            }
            // A record that differs from an earlier one in a byte: the longest match or repeat, that
            // byte as a literal, and the rest at the same distance (now the newest repeat). The step
            // is priced as a whole, since the cheapest path to the byte may have come another way.
            const auto afterLiteral = [&](std::uint32_t length, std::uint32_t distance, int price) {
                const std::size_t next = p + length + 1;
                if (next + 2 > end || i + length + 1 + rar5::maxMatch >= nodes_.size())
                    return;
                const auto rest = static_cast<std::uint32_t>(std::min<std::size_t>(end - next, rar5::maxMatch));
                const std::uint32_t again = bytes::commonLength(s.data + next - distance, s.data + next, rest);
                if (again < 2)
                    return;
                price += w.prices.literal(cur[length]) +
                         (again == length ? w.prices.lastRepeat() : w.prices.repeat(0, again));
                relax(i + length + 1 + again, price, again, distance, length);
            };
            for (int r = 0; r < 4; ++r)
                if (repLengths[r] >= 2)
                    afterLiteral(repLengths[r], reps.dist[r],
                                 base + w.prices.choice(r, repLengths[r], reps.dist[r], reps.lastLength));
            if (!matches_.empty() && reps.find(matches_.back().distance) < 0 &&
                matches_.back().length >= rar5::minMatchAt(matches_.back().distance))
                afterLiteral(matches_.back().length, matches_.back().distance,
                             base + w.prices.match(matches_.back().length, matches_.back().distance));
        }

        // Walk the cheapest path back from `last`, then hand it over front to back.
        path_.clear();
        for (std::size_t i = last; i > 0; i -= nodes_[i].span())
            path_.push_back(static_cast<std::uint32_t>(i));
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            const Node& n = nodes_[*it];
            if (n.first > 0)
                w.match(pos + *it - n.span(), n.first, n.distance);
            if (n.length > 1)
                w.match(pos + *it - n.length, n.length, n.distance);
        }
        pos += last;
        if (takeLength > 0) {
            w.match(pos - takeBack, takeBack + takeLength, takeDistance);
            registerNear(s, pos + 1, pos + takeLength);
            pos += takeLength;
        }
        pos = std::min(pos + skip, end);
    }
}

void OptimalParser::parse(const Stretch& s, SequenceSink& out)
{
    finder_.reset(s.data, s.primeFrom, s.end);
    finder_.prime(s.begin);
    if (far_)
        far_->index(s.data, s.oldest, std::max(s.oldest, s.begin - std::min<std::size_t>(s.begin, s.maxDistance)),
                    s.primeFrom);
    std::fill(near2_.begin(), near2_.end(), 0);
    std::fill(near3_.begin(), near3_.end(), 0);
    registerNear(s, std::max(s.primeFrom, s.begin - std::min<std::size_t>(s.begin, maxDistance3)), s.begin);
    // A stretch starts with an empty repeat list and fresh prices: it depends on its own bytes only.
    ParseState state;
    SequenceWriter w(s.data, s.begin, out, state);
    cutLongMatches({s.longBegin, s.longEnd}, s.begin, s.end, chunk, pieces_, first_);
    for (std::size_t k = 0; k + 1 < first_.size(); ++k) {
        const std::size_t begin = s.begin + k * chunk, end = std::min(begin + chunk, s.end);
        const LongMatch* longBegin = pieces_.data() + first_[k];
        const LongMatch* longEnd = pieces_.data() + first_[k + 1];
        found_.reset(begin, end - begin);
        finder_.search(longBegin, longEnd, found_);
        farFound_.clear();
        farNext_ = 0;
        if (far_)
            far_->search(found_, longBegin, longEnd, s.end, s.maxDistance, farFound_);
        std::size_t pos = begin;
        for (const LongMatch* lm = longBegin; lm != longEnd; ++lm) {
            parseSegment(s, w, pos, lm->pos);
            w.match(lm->pos, lm->length, lm->distance);
            pos = lm->pos + lm->length;
            // Near strings matter only at the end of a long repeat.
            registerNear(s, pos - std::min<std::size_t>(lm->length, maxDistance3), pos);
        }
        parseSegment(s, w, pos, end);
    }
    w.finish(s.end);
}

}  // namespace piar
