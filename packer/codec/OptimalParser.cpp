#include "packer/codec/OptimalParser.h"

#include "packer/codec/internal/Bytes.h"
#include "packer/codec/internal/SequenceWriter.h"

#include <algorithm>
#include <limits>

namespace piar {

namespace {
constexpr int unreached = std::numeric_limits<int>::max();
}  // namespace

OptimalParser::OptimalParser(const OptimalParserSettings& settings)
    : settings_(settings),
      finder_(settings.window, settings.hashBits, settings.depth, settings.niceLength),
      nodes_(settings.span + rar5::maxMatch + 1)
{}

void OptimalParser::skipTo(std::size_t from, std::size_t to)
{
    for (std::size_t p = from; p < to; ++p)
        finder_.skip(p, settings_.primeDepth);
}

void OptimalParser::prime(std::size_t from, std::size_t to)
{
    // As in the parse, stretches without matches are crossed in growing steps: priming
    // incompressible data costs little.
    std::size_t lastMatch = from;
    for (std::size_t p = from; p < to; p += 1 + ((p - lastMatch) >> settings_.skipShift))
        if (finder_.skip(p, settings_.primeDepth) >= 4)
            lastMatch = p;
}

void OptimalParser::parseSegment(const Stretch& s, SequenceWriter& w, std::size_t end)
{
    const unsigned nice = settings_.niceLength;
    std::size_t pos = w.anchor();
    while (pos < end) {
        nodes_[0].price = 0;
        nodes_[0].reps = w.reps;
        std::size_t reach = 0;                           // farthest node priced so far
        std::size_t last = 0;                            // the node the chosen path ends at
        std::uint32_t takeLength = 0, takeDistance = 0;  // a long match taken at once from `last`
        std::size_t takeBack = 0;                        // ... that starts this many bytes earlier
        std::size_t skip = 0;                            // positions passed over when nothing matched
        const auto relax = [&](std::size_t to, int price, std::uint32_t length, std::uint32_t distance) {
            for (; reach < to; ++reach)
                nodes_[reach + 1].price = unreached;
            if (price < nodes_[to].price)
                nodes_[to] = {price, length, distance, {}};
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
                const RepeatState& before = nodes_[i - node.length].reps;
                node.reps = before;
                if (node.length > 1)
                    node.reps.use(before.find(node.distance), node.distance, node.length);
            }
            const std::size_t p = pos + i;
            const auto maxLength = static_cast<std::uint32_t>(std::min<std::size_t>(end - p, rar5::maxMatch));
            finder_.find(p, maxLength, matches_);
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
            if (!matches_.empty() && matches_.back().length >= nice && matches_.back().length > takeLength &&
                matches_.back().distance <= s.maxDistance)
                takeLength = matches_.back().length, takeDistance = matches_.back().distance;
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
                while (m.length > 0 && pos - back > w.anchor() && m.length + back < rar5::maxMatch &&
                       cur[-1 - static_cast<std::ptrdiff_t>(back)] ==
                           cur[-1 - static_cast<std::ptrdiff_t>(back + m.distance)])
                    ++back;
                if (back > 0 && m.distance <= s.maxDistance) {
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
                if (m.distance > s.maxDistance)
                    break;
                if (reps.find(m.distance) >= 0) {
                    len = m.length + 1;  // priced as a repeat above
                    continue;
                }
                const int distancePrice = base + w.prices.distance(m.distance);
                for (len = std::max(len, rar5::minMatchAt(m.distance)); len <= m.length; ++len)
                    relax(i + len, distancePrice + w.prices.matchLength(len, m.distance), len, m.distance);
            }
        }

        // Walk the cheapest path back from `last`, then hand it over front to back.
        path_.clear();
        for (std::size_t i = last; i > 0; i -= nodes_[i].length)
            path_.push_back(static_cast<std::uint32_t>(i));
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            const Node& n = nodes_[*it];
            if (n.length > 1)
                w.match(pos + *it - n.length, n.length, n.distance);
        }
        pos += last;
        if (takeLength > 0) {
            w.match(pos - takeBack, takeBack + takeLength, takeDistance);
            skipTo(pos + 1, pos + takeLength);
            pos += takeLength;
        }
        pos = std::min(pos + skip, end);
    }
}

void OptimalParser::parse(const Stretch& s, std::vector<Sequence>& out)
{
    const std::size_t from = std::max(s.primeFrom, s.end > settings_.window ? s.end - settings_.window : 0);
    finder_.reset(s.data, from, s.end);
    prime(from, s.begin);
    SequenceWriter w(s.data, s.begin, out);
    for (const LongMatch* lm = s.longBegin; lm != s.longEnd; ++lm) {
        parseSegment(s, w, lm->pos);
        w.match(lm->pos, lm->length, lm->distance);
        // Only the end of a long repeat is registered: its start is in the tree already.
        const std::size_t matchEnd = lm->pos + lm->length;
        skipTo(matchEnd - std::min<std::size_t>(lm->length, settings_.niceLength), matchEnd);
    }
    parseSegment(s, w, s.end);
    w.finish(s.end);
}

}  // namespace piar
