#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace piar {

// Hands bytes from the calling thread to `consume` on a thread of its own, so that producing the
// next bytes (decoding) and consuming these (checking, writing) overlap. The bytes are copied into
// a few fixed buffers (four of 256 KiB: memory is bounded whatever the data's size), consumed in order, each piece
// once. An exception thrown by `consume` stops the consuming and is thrown again to the producer
// by the next push() or by finish(). Dropping the pipe stops the thread; what was not consumed
// then is dropped.
class BlockPipe {
public:
    explicit BlockPipe(std::function<void(const void*, std::size_t)> consume);
    ~BlockPipe();
    BlockPipe(const BlockPipe&) = delete;
    BlockPipe& operator=(const BlockPipe&) = delete;

    // Copies the bytes into the pipe, waiting while every buffer is still being consumed.
    void push(const void* data, std::size_t size);
    // Waits until everything pushed has been consumed.
    void finish();

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;  // not cleared: every byte is written before it is read
        std::size_t size = 0;
    };

    void run();
    void flushCurrent(std::unique_lock<std::mutex>& lock);
    void rethrow();

    std::function<void(const void*, std::size_t)> consume_;
    std::vector<Buffer> buffers_;
    std::size_t filling_ = 0;  // the buffer the producer fills
    std::size_t next_ = 0;     // the next buffer to consume
    std::size_t full_ = 0;     // buffers handed over and not yet consumed
    bool stopping_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

}  // namespace piar
