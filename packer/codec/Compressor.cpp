#include "packer/codec/Compressor.h"

#include "packer/codec/input/InputWindow.h"
#include "packer/codec/internal/OrderedPool.h"
#include "packer/codec/match/LongRangeMatcher.h"
#include "packer/codec/parse/FastParser.h"
#include "packer/codec/parse/OptimalParser.h"

#include <algorithm>
#include <memory>

namespace piar {

namespace {

// Batches of sequences that may wait to be coded, besides the one being coded and the one each
// worker fills: 64 MiB of sequences, whatever the data. Ordinary data makes one sequence per 6 to
// 20 bytes, a few tens of MB per round, so only a worker that has run far ahead of a slow stretch
// ever waits; a parse of nothing but 2-byte matches (up to 6 bytes of sequences per byte) waits
// instead of holding a round's worth.
constexpr std::size_t heldBatches = (std::size_t(64) << 20) / (SequenceSink::batchSize * sizeof(Sequence));

}  // namespace

Compressor::Compressor(const CodecSettings& settings, unsigned threads, BlockEncoder::Sink sink)
    : settings_(settings), threads_(std::clamp(threads, 1u, settings.workers)), sink_(std::move(sink))
{}

std::uint64_t Compressor::compress(const Source& source)
{
    const CodecSettings& s = settings_;
    InputWindow input(s.dictionary, s.round());
    std::unique_ptr<LongRangeMatcher> longRange;
    if (s.longRange)
        longRange = std::make_unique<LongRangeMatcher>(s.dictionary - 1);
    OrderedPool pool(threads_, heldBatches);
    std::vector<std::unique_ptr<StretchParser>> parsers;
    for (unsigned i = 0; i < pool.workers(); ++i) {
        if (s.optimal)
            parsers.push_back(
                std::make_unique<OptimalParser>(s.tree, s.far, s.strong, s.prime + s.stretch, s.dictionary));
        else
            parsers.push_back(std::make_unique<FastParser>(s.fast));
    }
    BlockEncoder encoder(sink_);
    std::vector<LongMatch> found, pieces;
    std::vector<std::size_t> first;
    while (input.next(source)) {
        const std::uint8_t* data = input.data();
        const std::size_t from = input.from(), to = input.to();
        found.clear();
        if (longRange)
            longRange->scan(data, 0, from, to, input.origin(), found);
        // The round's stretches, parsed on the workers and coded in order, a batch of sequences
        // at a time; the stretches follow each other, so the batches cover the round from its start.
        cutLongMatches(found, from, to, s.stretch, pieces, first);
        const std::uint8_t* coded = data + from;
        pool.run(
            first.size() - 1, 2 * pool.workers(),
            [&](std::size_t j, unsigned worker, SequenceSink& out) {
                const std::size_t begin = from + j * s.stretch;
                const Stretch stretch{data,
                                      0,
                                      begin > s.prime ? begin - s.prime : 0,
                                      begin,
                                      std::min(begin + s.stretch, to),
                                      static_cast<std::uint32_t>(s.dictionary - 1),
                                      pieces.data() + first[j],
                                      pieces.data() + first[j + 1]};
                parsers[worker]->parse(stretch, out);
            },
            [&](std::size_t, const OrderedPool::Batch& batch) { coded += encoder.encode(coded, batch); });
    }
    encoder.finish();
    return input.total();
}

}  // namespace piar
