#include "packer/codec/Compressor.h"

#include "packer/base/LargeArray.h"
#include "packer/codec/input/InputWindow.h"
#include "packer/codec/internal/FinderThreads.h"
#include "packer/codec/internal/OrderedPool.h"
#include "packer/codec/match/LongRangeMatcher.h"
#include "packer/codec/match/TreeMatchFinder.h"
#include "packer/codec/parse/FastParser.h"
#include "packer/codec/parse/OptimalParser.h"

#include <algorithm>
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

    void round(const InputWindow& input, const std::vector<LongMatch>& found, BlockEncoder& encoder)
    {
        const std::uint8_t* data = input.data();
        const std::uint64_t origin = input.origin();
        const std::size_t from = input.from(), to = input.to(), end = input.end();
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
{
    // The tree never reaches past the history the input keeps (a smaller dictionary for a small
    // file, or a reader's limit).
    settings_.tree.window = std::min(settings_.tree.window, settings_.dictionary);
}

Compressor::~Compressor() = default;

std::uint64_t Compressor::compress(const Source& source)
{
    const CodecSettings& s = settings_;
    InputWindow input(s.dictionary, s.round, lookahead);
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
    std::vector<LongMatch> found;
    while (input.next(source)) {
        found.clear();
        if (longRange)
            longRange->scan(input.data(), 0, input.from(), input.to(), input.origin(), found);
        if (strong)
            strong->round(input, found, encoder);
        else
            fast->round(input.data(), input.from(), input.to(), found, encoder);
    }
    encoder.finish();
    return input.total();
}

}  // namespace piar
