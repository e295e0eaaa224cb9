#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace piar {

// Runs numbered jobs on worker threads and hands the results to the calling thread in number
// order, as soon as each is ready. At most `ahead` jobs run or wait beyond the one the caller
// consumes next, which bounds the memory their results take. With one worker everything runs
// on the calling thread.
class OrderedPool {
public:
    using Work = std::function<void(std::size_t job, unsigned worker)>;
    using Consume = std::function<void(std::size_t job)>;

    explicit OrderedPool(unsigned workers);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    unsigned workers() const { return workers_; }

    // Returns when every job has been consumed; rethrows the first exception of a job.
    void run(std::size_t jobs, std::size_t ahead, const Work& work, const Consume& consume);

private:
    void workerLoop(unsigned worker);

    unsigned workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The current run, guarded by mutex_.
    const Work* work_ = nullptr;
    std::size_t jobs_ = 0;
    std::size_t next_ = 0;      // next job to start
    std::size_t consumed_ = 0;  // jobs handed to the caller
    std::size_t ahead_ = 0;
    std::vector<bool> done_;
    std::exception_ptr error_;
    bool stopping_ = false;
};

}  // namespace piar
