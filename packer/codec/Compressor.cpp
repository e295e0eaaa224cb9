#include "packer/codec/Compressor.h"

#include "packer/codec/FastParser.h"
#include "packer/codec/LongRangeMatcher.h"
#include "packer/codec/OptimalParser.h"
#include "packer/codec/TreeMatchFinder.h"
#include "packer/codec/internal/FinderThreads.h"
#include "packer/codec/internal/LargeArray.h"
#include "packer/codec/internal/OrderedPool.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace piar {

namespace {

// A long repeat cut at a stretch or chunk start is kept only when the part in the new one is
// worth a match of its own there.
constexpr std::size_t minLongPiece = 16;
// The bytes of a round held back for the next, so that every position is searched with the
// longest match's worth of bytes after it.
constexpr std::size_t lookahead = rar5::maxMatch;
// Chunks of the strong levels whose matches may wait for the parser (bounds their memory).
constexpr unsigned chunkSlots = 3;

// The long repeats of `found` inside each of the pieces [from + k * size, ...) up to `to`, cut
// at the pieces' borders: pieces[first[k]] to pieces[first[k + 1]] for piece k.
void cutLongMatches(const std::vector<LongMatch>& found, std::size_t from, std::size_t to, std::size_t size,
                    std::vector<LongMatch>& pieces, std::vector<std::size_t>& first)
{
    const std::size_t count = (to - from + size - 1) / size;
    pieces.clear();
    first.assign(count + 1, 0);
    auto next = found.begin();
    for (std::size_t k = 0; k < count; ++k) {
        first[k] = pieces.size();
        const std::size_t begin = from + k * size, end = std::min(begin + size, to);
        for (; next != found.end() && next->pos < end; ++next) {
            const std::size_t a = std::max(next->pos, begin), b = std::min(next->pos + next->length, end);
            if (b - a >= minLongPiece)
                pieces.push_back({a, b - a, next->distance});
            if (next->pos + next->length > end)
                break;
        }
    }
    first[count] = pieces.size();
}

}  // namespace

// The strong levels: one tree finder over a window of the whole input, its two classes searched
// on two threads, and one optimal parse of everything in order on the calling thread.
class Compressor::StrongStages {
public:
    StrongStages(const CodecSettings& s, unsigned threads)
        : settings_(s),
          finder_(s.tree, (chunkSlots + 1) * s.stretch),
          threads_(finder_, threads > 1, chunkSlots),
          parser_(s.strong, static_cast<std::uint32_t>(s.dictionary - 1))
    {}

    void round(const std::uint8_t* data, std::uint64_t origin, std::size_t from, std::size_t to, std::size_t end,
               const std::vector<LongMatch>& found, BlockEncoder& encoder)
    {
        const std::size_t chunk = settings_.stretch;
        cutLongMatches(found, from, to, chunk, pieces_, first_);
        threads_.startRound(data, origin, from, to, end, chunk);
        for (std::size_t k = 0; from + k * chunk < to; ++k) {
            const std::size_t begin = from + k * chunk;
            const ChunkMatches& matches = threads_.next();
            const Chunk c{data,
                          begin,
                          std::min(begin + chunk, to),
                          origin,
                          &matches,
                          pieces_.data() + first_[k],
                          pieces_.data() + first_[k + 1]};
            parser_.parse(c, sequences_);
            encoder.encode(data + begin, sequences_);
        }
        finder_.normalize(origin + to);
    }

private:
    const CodecSettings& settings_;
    TreeMatchFinder finder_;
    FinderThreads threads_;
    OptimalParser parser_;
    std::vector<LongMatch> pieces_;
    std::vector<std::size_t> first_;
    std::vector<Sequence> sequences_;
};

// The fast levels: stretches parsed on their own, on up to `threads` threads, coded in order.
class Compressor::FastStages {
public:
    FastStages(const CodecSettings& s, unsigned threads) : settings_(s), pool_(threads)
    {
        for (unsigned i = 0; i < pool_.workers(); ++i)
            parsers_.push_back(std::make_unique<FastParser>(s.fast));
    }

    void round(const std::uint8_t* data, std::size_t from, std::size_t to, const std::vector<LongMatch>& found,
               BlockEncoder& encoder)
    {
        const CodecSettings& s = settings_;
        cutLongMatches(found, from, to, s.stretch, pieces_, first_);
        const std::size_t jobs = first_.size() - 1;
        results_.assign(jobs, {});
        pool_.run(
            jobs, 2 * pool_.workers(),
            [&](std::size_t j, unsigned worker) {
                const std::size_t begin = from + j * s.stretch;
                const Stretch stretch{data,
                                      0,
                                      begin > s.prime ? begin - s.prime : 0,
                                      begin,
                                      std::min(begin + s.stretch, to),
                                      static_cast<std::uint32_t>(s.dictionary - 1),
                                      pieces_.data() + first_[j],
                                      pieces_.data() + first_[j + 1]};
                parsers_[worker]->parse(stretch, results_[j]);
            },
            [&](std::size_t j) {
                encoder.encode(data + from + j * s.stretch, results_[j]);
                std::vector<Sequence>().swap(results_[j]);
            });
    }

private:
    const CodecSettings& settings_;
    OrderedPool pool_;
    std::vector<std::unique_ptr<FastParser>> parsers_;
    std::vector<LongMatch> pieces_;
    std::vector<std::size_t> first_;
    std::vector<std::vector<Sequence>> results_;
};

Compressor::Compressor(const CodecSettings& settings, unsigned threads, BlockEncoder::Sink sink)
    : settings_(settings), threads_(std::clamp(threads, 1u, settings.maxWorkers)), sink_(std::move(sink))
{}

Compressor::~Compressor() = default;

std::uint64_t Compressor::compress(const Source& source)
{
    const CodecSettings& s = settings_;
    const LargeArray<std::uint8_t> buffer(s.dictionary + s.round + lookahead);
    std::uint8_t* data = buffer.get();
    std::unique_ptr<LongRangeMatcher> longRange;
    if (s.longRange)
        longRange = std::make_unique<LongRangeMatcher>(s.dictionary - 1);
    std::unique_ptr<StrongStages> strong;
    std::unique_ptr<FastStages> fast;
    if (s.optimal)
        strong = std::make_unique<StrongStages>(s, threads_);
    else
        fast = std::make_unique<FastStages>(s, threads_);
    BlockEncoder encoder(sink_);

    std::uint64_t origin = 0;  // input offset of data[0]
    std::size_t from = 0;      // the next round starts here; what lies before is history
    std::size_t filled = 0;
    bool ended = false;
    std::vector<LongMatch> found;
    while (!ended) {
        while (!ended && filled - from < s.round + lookahead) {
            const std::size_t got = source(data + filled, from + s.round + lookahead - filled);
            ended = got == 0;
            filled += got;
        }
        const std::size_t to = ended ? filled : from + s.round;
        if (to == from)
            break;
        found.clear();
        if (longRange)
            longRange->scan(data, 0, from, to, origin, found);
        if (strong)
            strong->round(data, origin, from, to, filled, found, encoder);
        else
            fast->round(data, from, to, found, encoder);
        // Keep the dictionary's worth of history and the bytes held back for the next round.
        const std::size_t drop = to > s.dictionary ? to - s.dictionary : 0;
        std::memmove(data, data + drop, filled - drop);
        origin += drop;
        filled -= drop;
        from = to - drop;
    }
    encoder.finish();
    return origin + filled;
}

}  // namespace piar
