#include "mv/worker_pool.hpp"

#include <system_error>
#include <thread>

namespace mv {

WorkerPool::WorkerPool(unsigned max_threads) : shared_(std::make_shared<Shared>()), max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
}

void WorkerPool::spawn(Task task) {
    bool start_thread = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(task));
        if (shared_->idle < shared_->queue.size() && shared_->threads < max_threads_) {
            ++shared_->threads;
            start_thread = true;
        }
        shared_->wake.notify_one();
    }
    if (!start_thread) return;
    try {
        std::thread(&WorkerPool::work, shared_).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the task waits for a worker that is running
        // (there is one unless this was the first), instead of ending the
        // process from inside a callback.
        std::lock_guard lock(shared_->mutex);
        --shared_->threads;
    }
}

void WorkerPool::work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        --shared->idle;
        if (shared->stopping) {
            --shared->threads;
            return;
        }
        Task task = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        task();
        task = Task{};  // the closure's captures end outside the lock
        lock.lock();
    }
}

}  // namespace mv
