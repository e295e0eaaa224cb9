#pragma once

#include "packer/codec/CodecSettings.h"
#include "packer/codec/entropy/BlockEncoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace piar {

// Compresses one file's data into RAR 5.0 compressed blocks (not solid, no filters). The input
// is read a round at a time into a buffer that keeps the dictionary's worth of history; long
// repeats are found across that history first, then the round's stretches are parsed on up to
// `threads` threads (at most the level's workers) and coded in order, a batch of sequences at a
// time, while later stretches are still parsed. Memory is bounded by the settings, not the file
// size, and the sequences waiting to be coded by a fixed number of batches, not the data.
class Compressor {
public:
    using Source = std::function<std::size_t(std::uint8_t*, std::size_t)>;

    Compressor(const CodecSettings& settings, unsigned threads, BlockEncoder::Sink sink);
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Reads the source to its end and writes every block; returns the number of input bytes.
    std::uint64_t compress(const Source& source);

private:
    CodecSettings settings_;
    unsigned threads_;
    BlockEncoder::Sink sink_;
};

}  // namespace piar
