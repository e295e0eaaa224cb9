#include "packer/base/BlockPipe.h"

#include <algorithm>
#include <cstring>

namespace piar {

namespace {

// Large enough that the handing over costs nothing beside the consumer's work, small enough to
// stay in the cache between the copy and the consumer, and to cost few fresh pages for a small
// entry (clearing 4 MiB per entry took half as long as bsdtar's whole run on a stored 16 MiB).
constexpr std::size_t bufferSize = 1u << 18;
constexpr std::size_t bufferCount = 4;

}  // namespace

BlockPipe::BlockPipe(std::function<void(const void*, std::size_t)> consume)
    : consume_(std::move(consume)), buffers_(bufferCount)
{
    for (auto& b : buffers_)
        b.bytes = std::make_unique_for_overwrite<unsigned char[]>(bufferSize);
    worker_ = std::thread([this] { run(); });
}

BlockPipe::~BlockPipe()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BlockPipe::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return full_ > 0 || stopping_; });
        if (stopping_)
            return;
        Buffer& b = buffers_[next_];
        lock.unlock();
        try {
            consume_(b.bytes.get(), b.size);
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        next_ = (next_ + 1) % buffers_.size();
        --full_;
        changed_.notify_all();
    }
}

void BlockPipe::rethrow()
{
    if (error_)
        std::rethrow_exception(error_);
}

void BlockPipe::flushCurrent(std::unique_lock<std::mutex>& lock)
{
    ++full_;
    filling_ = (filling_ + 1) % buffers_.size();
    changed_.notify_all();
    // The next buffer to fill must be free: wait while all of them are handed over.
    changed_.wait(lock, [this] { return full_ < buffers_.size() || error_; });
    rethrow();
    buffers_[filling_].size = 0;
}

void BlockPipe::push(const void* data, std::size_t size)
{
    auto p = static_cast<const unsigned char*>(data);
    std::unique_lock lock(mutex_);
    rethrow();
    while (size > 0) {
        Buffer& b = buffers_[filling_];
        const std::size_t n = std::min(size, bufferSize - b.size);
        lock.unlock();
        std::memcpy(b.bytes.get() + b.size, p, n);
        lock.lock();
        b.size += n;
        p += n;
        size -= n;
        if (b.size == bufferSize)
            flushCurrent(lock);
    }
}

void BlockPipe::finish()
{
    std::unique_lock lock(mutex_);
    rethrow();
    if (buffers_[filling_].size > 0)
        flushCurrent(lock);
    changed_.wait(lock, [this] { return full_ == 0 || error_; });
    rethrow();
}

}  // namespace piar
