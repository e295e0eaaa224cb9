#pragma once

#include "packer/codec/parse/PriceModel.h"
#include "packer/codec/parse/Sequence.h"
#include "packer/codec/parse/SequenceSink.h"
#include "packer/codec/rar5/Rar5Coding.h"
#include "packer/codec/rar5/RepeatState.h"

#include <cstdint>
#include <vector>

namespace piar {

// What a parser believes of the decoder's state: the repeat list and the prices of recent choices.
struct ParseState {
    RepeatState reps;
    PriceModel prices;
};

// Collects a parser's choices as sequences, handed to a sink a batch at a time, and keeps the
// parser's state up to date with them.
class SequenceWriter {
public:
    // Hands to `out` the sequences of the bytes from data + begin on.
    SequenceWriter(const std::uint8_t* data, std::size_t begin, SequenceSink& out, ParseState& state)
        : reps(state.reps), prices(state.prices), data_(data), anchor_(begin), out_(out)
    {
        batch_.reserve(SequenceSink::batchSize);
    }

    std::size_t anchor() const { return anchor_; }

    // Literals from the anchor up to pos, then a match (cut into pieces the coding can express).
    void match(std::size_t pos, std::size_t length, std::uint32_t distance)
    {
        while (length > 0) {
            std::uint32_t piece = rar5::maxMatch;
            if (length <= rar5::maxMatch)
                piece = static_cast<std::uint32_t>(length);
            else if (length - rar5::maxMatch < 2)
                piece = static_cast<std::uint32_t>(length - 2);
            const int index = reps.find(distance);
            prices.countLiterals(data_ + anchor_, pos - anchor_);
            prices.countChoice(index, piece, distance, reps.lastLength);
            add({static_cast<std::uint32_t>(pos - anchor_), piece, distance});
            reps.use(index, distance, piece);
            pos += piece;
            length -= piece;
            anchor_ = pos;
        }
    }

    // Literals from the anchor up to end close the stretch; the last batch is handed over.
    void finish(std::size_t end)
    {
        if (end > anchor_)
            add({static_cast<std::uint32_t>(end - anchor_), 0, 0});
        anchor_ = end;
        if (!batch_.empty())
            out_.take(batch_);
    }

    RepeatState& reps;
    PriceModel& prices;

private:
    void add(const Sequence& sequence)
    {
        if (batch_.size() == SequenceSink::batchSize)
            out_.take(batch_);
        batch_.push_back(sequence);
    }

    const std::uint8_t* data_;
    std::size_t anchor_;
    SequenceSink& out_;
    std::vector<Sequence> batch_;
};

}  // namespace piar
