#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace piar {

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// A sliding window over the input with hash chains of 4- to 6-byte prefixes (longer prefixes keep
// the chains to candidates likely to give long matches), plus one-entry tables that find the
// newest 3- and 4-byte matches. The window holds the
// dictionary plus the same again of new input; when that is used up the newer half moves down, so
// memory depends on the dictionary size only.
class MatchFinder {
public:
    using Source = std::function<std::size_t(std::uint8_t*, std::size_t)>;

    MatchFinder(std::size_t dictionary, int hashBits, unsigned chainBytes, unsigned depth, unsigned niceLength);

    // Makes at least `lookahead` bytes available at the cursor unless the input ends sooner.
    void refill(const Source& source, std::size_t lookahead);

    const std::uint8_t* at(std::size_t pos) const { return buffer_.get() + pos; }
    std::size_t cursor() const { return cursor_; }
    std::size_t available(std::size_t pos) const { return filled_ - pos; }
    void advanceTo(std::size_t pos) { cursor_ = pos; }

    // Earlier occurrences of the bytes at pos, each longer than the one before (nearest first
    // for equal length); registers pos.
    void findAll(std::size_t pos, std::uint32_t maxLength, std::vector<Match>& matches);
    // The longest of them.
    Match findAndInsert(std::size_t pos, std::uint32_t maxLength);
    void insert(std::size_t pos);

    std::size_t maxDistance() const { return dictionary_ - 1; }

    // Common prefix length of the bytes at a and b, at most limit.
    std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) const;

private:
    std::uint32_t hashAt(std::size_t pos) const;
    static std::uint32_t hash3At(const std::uint8_t* p);
    static std::uint32_t hash4At(const std::uint8_t* p);
    void probe(std::uint32_t& slot, std::size_t pos, std::size_t maxDistance, std::uint32_t minLength,
               std::uint32_t maxLength, std::uint32_t& bestLength, std::vector<Match>& matches);
    void slide();

    std::size_t dictionary_;
    std::size_t mask_;
    int hashBits_;
    std::uint64_t chainMask_;
    unsigned depth_;
    unsigned nice_;
    // Neither is cleared: only written parts are ever read, and untouched pages cost no memory.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::vector<std::uint32_t> head_;         // position + 1 of the newest entry per hash, 0 = none
    std::unique_ptr<std::uint32_t[]> chain_;  // position + 1 of the previous entry with the same hash
    std::vector<std::uint32_t> head3_;        // newest position + 1 per 3-byte hash, for short near matches
    std::vector<std::uint32_t> head4_;        // newest position + 1 per 4-byte hash when chains use longer prefixes
    std::size_t filled_ = 0;
    std::size_t cursor_ = 0;
    bool ended_ = false;
    std::vector<Match> scratch_;
};

}  // namespace piar
