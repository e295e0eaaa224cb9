#include "packer/codec/Compressor.h"

#include "packer/codec/FastParser.h"
#include "packer/codec/LongRangeMatcher.h"
#include "packer/codec/OptimalParser.h"
#include "packer/codec/internal/LargeArray.h"
#include "packer/codec/internal/OrderedPool.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace piar {

namespace {

// A long repeat cut at a stretch start is kept only when the part in the new stretch is worth a
// match of its own there.
constexpr std::size_t minLongPiece = 16;

std::unique_ptr<Parser> makeParser(const CodecSettings& s)
{
    if (s.optimal)
        return std::make_unique<OptimalParser>(s.strong);
    return std::make_unique<FastParser>(s.fast);
}

}  // namespace

Compressor::Compressor(const CodecSettings& settings, unsigned threads, BlockEncoder::Sink sink)
    : settings_(settings), threads_(std::clamp(threads, 1u, settings.maxWorkers)), sink_(std::move(sink))
{}

std::uint64_t Compressor::compress(const Source& source)
{
    const CodecSettings& s = settings_;
    const std::size_t capacity = s.dictionary + s.round;
    const LargeArray<std::uint8_t> buffer(capacity);
    std::uint8_t* data = buffer.get();
    const auto maxDistance = static_cast<std::uint32_t>(s.dictionary - 1);
    std::unique_ptr<LongRangeMatcher> longRange;
    if (s.longRange)
        longRange = std::make_unique<LongRangeMatcher>(maxDistance);
    OrderedPool pool(threads_);
    std::vector<std::unique_ptr<Parser>> parsers;
    for (unsigned i = 0; i < pool.workers(); ++i)
        parsers.push_back(makeParser(s));
    BlockEncoder encoder(sink_);

    std::uint64_t origin = 0;  // input offset of data[0]
    std::size_t filled = 0;
    bool ended = false;
    std::vector<LongMatch> found, pieces;
    std::vector<std::size_t> firstPiece;
    std::vector<std::vector<Sequence>> results;
    while (!ended) {
        const std::size_t start = filled;
        while (filled - start < s.round) {
            const std::size_t got = source(data + filled, start + s.round - filled);
            if (got == 0) {
                ended = true;
                break;
            }
            filled += got;
        }
        if (filled == start)
            break;

        found.clear();
        if (longRange)
            longRange->scan(data, 0, start, filled, origin, found);
        const std::size_t jobs = (filled - start + s.stretch - 1) / s.stretch;
        // Each stretch gets the long repeats inside it, cut at its borders.
        pieces.clear();
        firstPiece.assign(jobs + 1, 0);
        auto next = found.begin();
        for (std::size_t j = 0; j < jobs; ++j) {
            firstPiece[j] = pieces.size();
            const std::size_t begin = start + j * s.stretch, end = std::min(begin + s.stretch, filled);
            for (; next != found.end() && next->pos < end; ++next) {
                const std::size_t from = std::max(next->pos, begin), to = std::min(next->pos + next->length, end);
                if (to - from >= minLongPiece)
                    pieces.push_back({from, to - from, next->distance});
                if (next->pos + next->length > end)
                    break;
            }
        }
        firstPiece[jobs] = pieces.size();
        results.assign(jobs, {});
        pool.run(
            jobs, 2 * pool.workers(),
            [&](std::size_t j, unsigned worker) {
                const std::size_t begin = start + j * s.stretch;
                const Stretch stretch{data,
                                      0,
                                      begin > s.prime ? begin - s.prime : 0,
                                      begin,
                                      std::min(begin + s.stretch, filled),
                                      maxDistance,
                                      pieces.data() + firstPiece[j],
                                      pieces.data() + firstPiece[j + 1]};
                parsers[worker]->parse(stretch, results[j]);
            },
            [&](std::size_t j) {
                encoder.encode(data + start + j * s.stretch, results[j]);
                std::vector<Sequence>().swap(results[j]);
            });
        if (ended)
            break;
        // Keep the dictionary's worth of history for the next round.
        const std::size_t keep = std::min(filled, s.dictionary);
        std::memmove(data, data + filled - keep, keep);
        origin += filled - keep;
        filled = keep;
    }
    encoder.finish();
    return origin + filled;
}

}  // namespace piar
