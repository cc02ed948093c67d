#pragma once

// The asynchronous runtime's worker threads. A task may wait on the user (a
// save dialog) for long, so the pool grows while every worker is busy, up to
// a bound, instead of letting such a wait stall the other tasks. Workers are
// detached: a task still waiting when the process ends simply ends with it.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "mv/unique_function.hpp"

namespace mv {

class WorkerPool {
public:
    explicit WorkerPool(unsigned max_threads = 64);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(Task task);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> queue;
        unsigned threads = 0;
        unsigned idle = 0;
        bool stopping = false;
    };
    static void work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    unsigned max_threads_;
};

}  // namespace mv
