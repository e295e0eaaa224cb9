#include "packer/codec/internal/FinderThreads.h"

#include <algorithm>

namespace piar {

FinderThreads::FinderThreads(TreeMatchFinder& finder, bool threaded, unsigned slots)
    : finder_(finder), slots_(slots), lists_(slots)
{
    if (threaded)
        for (unsigned cls = 0; cls < TreeMatchFinder::classes; ++cls)
            threads_.emplace_back([this, cls] { workerLoop(cls); });
}

FinderThreads::~FinderThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void FinderThreads::prepare(std::size_t chunk)
{
    const std::size_t begin = from_ + chunk * chunkSize_;
    lists_[chunk % slots_].reset(begin, std::min(begin + chunkSize_, to_) - begin);
    ready_ = chunk + 1;
}

void FinderThreads::startRound(const std::uint8_t* data, std::uint64_t origin, std::size_t from, std::size_t to,
                               std::size_t end, std::size_t chunkSize)
{
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    origin_ = origin;
    from_ = from;
    to_ = to;
    end_ = end;
    chunkSize_ = chunkSize;
    chunks_ = (to - from + chunkSize - 1) / chunkSize;
    taken_ = 0;
    ready_ = 0;
    std::fill(std::begin(done_), std::end(done_), 0);
    for (std::size_t c = 0; c < std::min<std::size_t>(chunks_, slots_); ++c)
        prepare(c);
    changed_.notify_all();
}

void FinderThreads::workerLoop(unsigned cls)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A class searches a chunk only once the class before has: the two then work on chunks
        // far apart and never write to the same cache line of the trees.
        changed_.wait(lock, [&] {
            return stopping_ || (done_[cls] < ready_ && (cls == 0 || done_[cls] < done_[cls - 1]) && !error_);
        });
        if (stopping_)
            return;
        ChunkMatches& list = lists_[done_[cls] % slots_];
        const std::uint8_t* data = data_;
        const std::uint64_t origin = origin_;
        const std::size_t end = end_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            finder_.search(cls, data, origin, end, list);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        ++done_[cls];
        if (failure && !error_)
            error_ = failure;
        changed_.notify_all();
    }
}

const ChunkMatches& FinderThreads::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t chunk = taken_++;
    // The slot of the chunk before is free now.
    if (chunk > 0 && chunk - 1 + slots_ < chunks_)
        prepare(chunk - 1 + slots_);
    ChunkMatches& list = lists_[chunk % slots_];
    if (threads_.empty()) {
        lock.unlock();
        for (unsigned cls = 0; cls < TreeMatchFinder::classes; ++cls)
            finder_.search(cls, data_, origin_, end_, list);
        return list;
    }
    changed_.notify_all();
    changed_.wait(lock, [&] {
        return error_ || std::all_of(std::begin(done_), std::end(done_), [&](std::size_t d) { return d > chunk; });
    });
    if (error_)
        std::rethrow_exception(error_);
    return list;
}

}  // namespace piar
