#pragma once

#include "packer/codec/CodecSettings.h"

#include <cstdint>
#include <string>
#include <vector>

// Helpers of the codec tests: inputs of every kind a match finder meets, settings with small
// stretches (so that a few hundred KiB cross many stretch borders), and the compressed data of
// one file wrapped into a RAR 5.0 archive for the independent readers.
namespace codectest {

struct Kind {
    const char* name;
    std::string (*make)(std::size_t size);
};

// One byte repeated, a period of three, alternating records, random, text, sparse rows, rows
// that differ little from their neighbours, far repeats, runs and periods, nothing but short
// matches.
const std::vector<Kind>& kinds();

// Records whose changing field takes turns among a few values, so repeat distances 1-3 and the
// last length are the cheapest choices.
std::string alternatingRecords(std::size_t size);

// The level's settings with stretches of `stretch` bytes (as many to a round as the level's)
// and a prime of at most half a stretch.
piar::CodecSettings smallStretches(int level, std::size_t stretch);

// Parses `input` stretch by stretch with the settings' parser, as the Compressor would, and
// checks what the block encoder relies on: the sequences cover each stretch exactly, come in
// batches of at most SequenceSink::batchSize, every match copies bytes that are really there,
// within the dictionary and the coding's longest length, and a match at a distance the parser
// could not know to be a repeat is long enough to be coded as a new one. Returns what is wrong,
// or nothing.
std::string checkParse(const piar::CodecSettings& settings, const std::string& input);

// Compresses with the Compressor.
std::vector<std::uint8_t> compress(const piar::CodecSettings& settings, unsigned threads, const std::string& input);

// A RAR 5.0 archive holding `input` as "data", given its compressed form.
std::string archiveOf(const std::vector<std::uint8_t>& compressed, const std::string& input, std::size_t dictionary);

}  // namespace codectest
