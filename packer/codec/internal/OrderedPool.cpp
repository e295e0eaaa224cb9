#include "packer/codec/internal/OrderedPool.h"

namespace piar {

OrderedPool::OrderedPool(unsigned workers) : workers_(workers < 1 ? 1 : workers)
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
            work(job, worker);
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

void OrderedPool::run(std::size_t jobs, std::size_t ahead, const Work& work, const Consume& consume)
{
    if (threads_.empty()) {
        for (std::size_t i = 0; i < jobs; ++i) {
            work(i, 0);
            consume(i);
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
    error_ = nullptr;
    changed_.notify_all();
    std::exception_ptr failure;
    for (std::size_t i = 0; i < jobs; ++i) {
        changed_.wait(lock, [&] { return done_[i] || error_; });
        if (error_)
            break;
        lock.unlock();
        try {
            consume(i);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            error_ = failure;
            break;
        }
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
    if (error_)
        std::rethrow_exception(error_);
}

}  // namespace piar
