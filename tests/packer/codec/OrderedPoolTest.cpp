// The stretch workers' pool: batches consumed in job order while later jobs run ahead, never more
// batches waiting than the pool allows, however slow the job consumed next is, and a failure on
// either side ending the run instead of leaving a worker waiting for room.

#include "packer/codec/internal/OrderedPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

using piar::OrderedPool;

constexpr std::size_t jobs = 6;
constexpr std::uint32_t batchesPerJob = 40;
constexpr std::size_t held = 3;

// Work that hands out batchesPerJob batches of one sequence (job, batch number), job 0 slowly, so
// that the other workers run ahead of the job consumed next; counts the batches handed out and not
// yet consumed (counted from the consumer's start).
struct Counted {
    std::atomic<long> waiting{0};
    std::atomic<long> mostWaiting{0};

    OrderedPool::Work work()
    {
        return [this](std::size_t job, unsigned, piar::SequenceSink& out) {
            std::vector<piar::Sequence> batch;
            for (std::uint32_t i = 0; i < batchesPerJob; ++i) {
                if (job == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                batch.push_back({static_cast<std::uint32_t>(job), i, 0});
                out.take(batch);
                EXPECT_TRUE(batch.empty());
                const long now = ++waiting;
                long most = mostWaiting;
                while (now > most && !mostWaiting.compare_exchange_weak(most, now)) {}
            }
        };
    }
};

TEST(OrderedPool, ConsumesInOrderAndHoldsNoMoreThanAllowed)
{
    for (unsigned workers : {1u, 2u, 4u}) {
        Counted counted;
        std::vector<piar::Sequence> consumed;
        OrderedPool pool(workers, held);
        pool.run(jobs, 2 * workers, counted.work(), [&](std::size_t job, const OrderedPool::Batch& batch) {
            --counted.waiting;
            ASSERT_EQ(batch.size(), 1u);
            EXPECT_EQ(batch[0].literals, job);
            consumed.push_back(batch[0]);
        });
        ASSERT_EQ(consumed.size(), jobs * batchesPerJob) << workers << " workers";
        for (std::size_t i = 0; i < consumed.size(); ++i) {
            EXPECT_EQ(consumed[i].literals, i / batchesPerJob) << workers << " workers";
            EXPECT_EQ(consumed[i].length, i % batchesPerJob) << workers << " workers";
        }
        if (workers == 1) {
            // Each batch is consumed as it is handed out.
            EXPECT_EQ(counted.mostWaiting, 0) << workers << " workers";
        } else {
            // The workers ahead of the slow job 0 filled the room, and no more: `held` batches, one
            // more of the job consumed next, and the one the caller takes to consume.
            EXPECT_LE(counted.mostWaiting, static_cast<long>(held + 2)) << workers << " workers";
            EXPECT_GE(counted.mostWaiting, static_cast<long>(held)) << workers << " workers";
        }
    }
}

TEST(OrderedPool, AFailingJobEndsTheRunWhileOthersWaitForRoom)
{
    Counted counted;
    const OrderedPool::Work work = counted.work();
    OrderedPool pool(2, held);
    EXPECT_THROW(pool.run(
                     jobs, 4,
                     [&](std::size_t job, unsigned worker, piar::SequenceSink& out) {
                         if (job == 0) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                             throw std::runtime_error("job 0 failed");
                         }
                         work(job, worker, out);
                     },
                     [](std::size_t, const OrderedPool::Batch&) {}),
                 std::runtime_error);
    // The pool serves the next run.
    std::size_t consumed = 0;
    pool.run(jobs, 4, work, [&](std::size_t, const OrderedPool::Batch&) { ++consumed; });
    EXPECT_EQ(consumed, jobs * batchesPerJob);
}

TEST(OrderedPool, AFailingConsumerEndsTheRun)
{
    Counted counted;
    OrderedPool pool(2, held);
    std::size_t consumed = 0;
    EXPECT_THROW(pool.run(jobs, 4, counted.work(),
                          [&](std::size_t job, const OrderedPool::Batch&) {
                              if (job == 1)
                                  throw std::runtime_error("sink failed");
                              ++consumed;
                          }),
                 std::runtime_error);
    EXPECT_EQ(consumed, batchesPerJob);
}

}  // namespace
