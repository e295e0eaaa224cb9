#include "packer/codec/internal/OrderedPool.h"

namespace piar {

namespace {

// Ends a job's work once the run has failed elsewhere: its batches would never be consumed.
struct RunStopped {};

}  // namespace

// Hands a job's batches to the pool, or with one worker straight to the consumer.
class OrderedPool::JobOutput : public SequenceSink {
public:
    JobOutput(OrderedPool& pool, std::size_t job) : pool_(&pool), job_(job) {}
    JobOutput(const Consume& consume, std::size_t job) : consume_(&consume), job_(job) {}

    void take(Batch& batch) override
    {
        if (pool_) {
            pool_->hand(job_, batch);
        } else {
            (*consume_)(job_, batch);
            batch.clear();
        }
    }

private:
    OrderedPool* pool_ = nullptr;
    const Consume* consume_ = nullptr;
    std::size_t job_;
};

OrderedPool::OrderedPool(unsigned workers, std::size_t held) : workers_(workers < 1 ? 1 : workers), held_(held)
{
    if (workers_ > 1)
        for (unsigned i = 0; i < workers_; ++i)
            threads_.emplace_back([this, i] { workerLoop(i); });
}

OrderedPool::~OrderedPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void OrderedPool::workerLoop(unsigned worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [&] { return stopping_ || (work_ && next_ < jobs_ && next_ < consumed_ + ahead_ && !error_); });
        if (stopping_)
            return;
        const std::size_t job = next_++;
        const Work& work = *work_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            JobOutput out(*this, job);
            work(job, worker, out);
        } catch (const RunStopped&) {
            // The run's first failure is already recorded.
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        done_[job] = true;
        if (failure && !error_)
            error_ = failure;
        changed_.notify_all();
    }
}

void OrderedPool::hand(std::size_t job, Batch& batch)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Without room, the job consumed next still hands out a batch once the caller has taken
        // its last one, which the caller does whatever the other jobs hold; with room, no job
        // waits for the caller, whose turn may be slow to come on a busy machine.
        changed_.wait(lock,
                      [&] { return error_ || waitingCount_ < held_ || (job == consumed_ && waiting_[job].empty()); });
        if (error_)
            throw RunStopped();
        waiting_[job].push_back(std::move(batch));
        ++waitingCount_;
    }
    changed_.notify_all();
    batch = Batch();
    batch.reserve(SequenceSink::batchSize);
}

bool OrderedPool::nextBatch(std::size_t job, std::unique_lock<std::mutex>& lock, Batch& batch)
{
    changed_.wait(lock, [&] { return error_ || !waiting_[job].empty() || done_[job]; });
    if (error_ || waiting_[job].empty())
        return false;
    batch = std::move(waiting_[job].front());
    waiting_[job].pop_front();
    --waitingCount_;
    changed_.notify_all();
    return true;
}

void OrderedPool::run(std::size_t jobs, std::size_t ahead, const Work& work, const Consume& consume)
{
    if (threads_.empty()) {
        for (std::size_t i = 0; i < jobs; ++i) {
            JobOutput out(consume, i);
            work(i, 0, out);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = &work;
    jobs_ = jobs;
    next_ = 0;
    consumed_ = 0;
    ahead_ = ahead < workers_ ? workers_ : ahead;
    done_.assign(jobs, false);
    waiting_.assign(jobs, {});
    waitingCount_ = 0;
    error_ = nullptr;
    changed_.notify_all();
    for (std::size_t i = 0; i < jobs && !error_; ++i) {
        Batch batch;
        while (nextBatch(i, lock, batch)) {
            lock.unlock();
            std::exception_ptr failure;
            try {
                consume(i, batch);
            } catch (...) {
                failure = std::current_exception();
            }
            Batch().swap(batch);  // its memory is free for the workers' next batches
            lock.lock();
            if (failure) {
                if (!error_)
                    error_ = failure;
                changed_.notify_all();
                break;
            }
        }
        if (error_)
            break;
        ++consumed_;
        changed_.notify_all();
    }
    // No job may still run on the caller's data when this returns.
    jobs_ = next_;
    changed_.wait(lock, [&] {
        for (std::size_t i = 0; i < next_; ++i)
            if (!done_[i])
                return false;
        return true;
    });
    work_ = nullptr;
    waiting_.clear();
    if (error_)
        std::rethrow_exception(error_);
}

}  // namespace piar
