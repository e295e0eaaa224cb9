#pragma once

#include "packer/codec/match/TreeMatchFinder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace piar {

// Runs the tree finder's classes, each on a thread of its own (or all on the caller's thread),
// chunk after chunk of a round, and hands the chunks' matches to the caller in order. At most
// `slots` chunks are searched or wait beyond the one the caller holds, which bounds the memory of
// their matches. Whatever the threads, every chunk's matches are the same.
class FinderThreads {
public:
    FinderThreads(TreeMatchFinder& finder, bool threaded, unsigned slots);
    ~FinderThreads();
    FinderThreads(const FinderThreads&) = delete;
    FinderThreads& operator=(const FinderThreads&) = delete;

    // A new round: chunks of `chunkSize` positions over [from, to) of data (data[0] being input
    // offset `origin`), readable up to `end`. The previous round must have been taken whole.
    void startRound(const std::uint8_t* data, std::uint64_t origin, std::size_t from, std::size_t to, std::size_t end,
                    std::size_t chunkSize);
    // The matches of the round's next chunk; valid until the next call. Rethrows a search's failure.
    const ChunkMatches& next();

private:
    void workerLoop(unsigned cls);
    // Readies the slot of chunk `chunk` for the searches (mutex held).
    void prepare(std::size_t chunk);

    TreeMatchFinder& finder_;
    unsigned slots_;
    std::vector<ChunkMatches> lists_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The current round, guarded by mutex_.
    const std::uint8_t* data_ = nullptr;
    std::uint64_t origin_ = 0;
    std::size_t from_ = 0, to_ = 0, end_ = 0, chunkSize_ = 0, chunks_ = 0;
    std::size_t ready_ = 0;                                // chunks whose slot is prepared
    std::size_t taken_ = 0;                                // chunks handed to the caller
    std::size_t done_[TreeMatchFinder::classes] = {0, 0};  // chunks each class has searched
    std::exception_ptr error_;
    bool stopping_ = false;
};

}  // namespace piar
