#pragma once

#include <cstdint>
#include <vector>

namespace piar {

// Collects bits most significant first, the order the RAR 5.0 decoder reads them in.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned count)
    {
        // count <= 24 keeps the accumulator within 32 bits.
        acc_ = (acc_ << count) | (value & ((1u << count) - 1u));
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
        }
        acc_ &= (1u << pending_) - 1u;
    }

    void putLong(std::uint32_t value, unsigned count)
    {
        if (count > 16) {
            put(value >> 16, count - 16);
            put(value & 0xFFFF, 16);
        } else {
            put(value, count);
        }
    }

    std::uint64_t bitCount() const { return bytes_.size() * 8ull + pending_; }

    // Pads the last byte with zero bits and hands over the bytes.
    std::vector<std::uint8_t>& finish()
    {
        if (pending_ > 0) {
            bytes_.push_back(static_cast<std::uint8_t>(acc_ << (8 - pending_)));
            pending_ = 0;
            acc_ = 0;
        }
        return bytes_;
    }

    void clear()
    {
        bytes_.clear();
        acc_ = 0;
        pending_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t acc_ = 0;
    unsigned pending_ = 0;
};

}  // namespace piar
