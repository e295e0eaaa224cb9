// BlockPipe, the hand-over from the decoding thread to the thread that checks and writes: every
// byte arrives once and in order whatever the pieces, the consumer's failure reaches the producer,
// and a pipe dropped half-way ends without waiting for the rest.

#include "packer/base/BlockPipe.h"
#include "tests/packer/PiarTestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <thread>

TEST(BlockPipe, DeliversEveryByteOnceInOrder)
{
    const std::string data = piartest::randomBytes(5 << 20, 12);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::string received;
        piar::BlockPipe pipe([&](const void* p, std::size_t n) { received.append(static_cast<const char*>(p), n); });
        std::mt19937_64 rng(seed);
        // Pieces from one byte to more than two buffers, as libarchive hands them over.
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t piece = std::min<std::size_t>(data.size() - at, 1 + rng() % (seed % 2 ? 700000 : 300));
            pipe.push(data.data() + at, piece);
            at += piece;
        }
        pipe.finish();
        EXPECT_TRUE(received == data) << "seed " << seed;
    }
}

TEST(BlockPipe, ConsumersFailureReachesTheProducer)
{
    const std::string block(100000, 'x');
    std::atomic<int> calls{0};
    piar::BlockPipe pipe([&](const void*, std::size_t) {
        if (++calls == 3)
            throw std::runtime_error("disk full");
    });
    bool thrown = false;
    try {
        for (int i = 0; i < 1000; ++i)
            pipe.push(block.data(), block.size());
        pipe.finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(calls, 3) << "nothing is consumed after the failure";
}

TEST(BlockPipe, DroppedHalfWayEndsWithoutConsumingTheRest)
{
    const std::string block(1 << 20, 'y');
    std::atomic<int> calls{0};
    {
        piar::BlockPipe pipe([&](const void*, std::size_t) {
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        // Four full buffers: the push returns once the first is consumed; the second is being
        // consumed when the pipe is dropped, and is finished.
        pipe.push(block.data(), block.size());
    }
    EXPECT_LT(calls, 4) << "the buffers still waiting are dropped with the pipe";
}
