#pragma once

#include "packer/codec/parse/SequenceSink.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace piar {

// Runs numbered jobs on worker threads; each job hands out its sequences a batch at a time, and
// the calling thread consumes the batches in job order as soon as each is handed out, those of
// the job it consumes next while that job still runs. At most `ahead` jobs run or wait beyond the
// one consumed next, and the batches waiting to be consumed never pass `held` + 1: a job waits
// before handing out a batch while `held` wait, unless it is the one consumed next and none of its
// own waits. So the sequences held never pass `held` + 2 batches
// (one of them being consumed) and one more per worker (the one it fills), whatever the jobs
// make. With one worker everything runs on the calling thread, each batch consumed as it is
// handed out.
class OrderedPool {
public:
    using Batch = std::vector<Sequence>;
    using Work = std::function<void(std::size_t job, unsigned worker, SequenceSink& out)>;
    using Consume = std::function<void(std::size_t job, const Batch& batch)>;

    OrderedPool(unsigned workers, std::size_t held);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    unsigned workers() const { return workers_; }

    // Returns when every job's batches have been consumed; rethrows the first exception of a job
    // or of `consume`.
    void run(std::size_t jobs, std::size_t ahead, const Work& work, const Consume& consume);

private:
    class JobOutput;

    void workerLoop(unsigned worker);
    // A worker's batch of `job`, queued for the caller once the job may hand it out.
    void hand(std::size_t job, Batch& batch);
    // Waits for the next batch of `job` or its end; false at its end or after a failure.
    bool nextBatch(std::size_t job, std::unique_lock<std::mutex>& lock, Batch& batch);

    unsigned workers_;
    std::size_t held_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The current run, guarded by mutex_.
    const Work* work_ = nullptr;
    std::size_t jobs_ = 0;
    std::size_t next_ = 0;      // next job to start
    std::size_t consumed_ = 0;  // jobs whose batches have all been consumed
    std::size_t ahead_ = 0;
    std::vector<bool> done_;
    std::vector<std::deque<Batch>> waiting_;  // per job, its batches handed out, not yet consumed
    std::size_t waitingCount_ = 0;            // of all jobs
    std::exception_ptr error_;
    bool stopping_ = false;
};

}  // namespace piar
