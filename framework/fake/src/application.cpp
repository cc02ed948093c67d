/*
 * Runs the fake main loop as a mutex-guarded queue of tasks. post() may be called from any thread
 * and wakes every waiter, while run_one(), drain(), drain_until() and run() take tasks out on the
 * test thread. The constructor records the constructing thread as the main one for
 * on_main_thread().
 */
#include "mv/fake/application.hpp"

#include <chrono>

namespace mv::fake {

FakeApplication::FakeApplication() : main_(std::this_thread::get_id()) {}

void FakeApplication::post(Task task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    queue_wake_.notify_all();
}

int FakeApplication::drain() {
    int ran = 0;
    while (run_one()) ++ran;
    return ran;
}

bool FakeApplication::run_one() {
    Task task;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return false;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    // Runs outside the lock, so a task may post further tasks without deadlocking; drain() keeps
    // calling run_one() until the queue is empty, so those run in the same drain.
    task();
    return true;
}

std::optional<LinkRefusal> FakeApplication::open_urls(std::vector<std::string> urls) {
    // A refusal from on_links_offered ends the offer here, so on_open_urls never sees refused
    // links.
    auto admission = events_->on_links_offered(urls);
    if (admission.refusal) return admission.refusal;
    events_->on_open_urls(std::move(urls), std::move(admission.hold));
    return std::nullopt;
}

bool FakeApplication::drain_until(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        drain();
        if (done()) return true;
        // Past the deadline done() gets one last look, since a worker may have met it after the
        // previous check.
        if (std::chrono::steady_clock::now() > deadline) return done();
        // Workers finish without posting too, so look again every few milliseconds.
        std::unique_lock lock(queue_mutex_);
        queue_wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
    }
}

bool FakeApplication::wait_for_posted(std::size_t count, int timeout_ms) {
    std::unique_lock lock(queue_mutex_);
    return queue_wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return queue_.size() >= count; });
}

int FakeApplication::run() {
    if (hands_over) return 0;
    while (!quit_code) {
        // When nothing ran, waits up to 20 ms or until a post, then checks quit_code again.
        if (drain() == 0) {
            std::unique_lock lock(queue_mutex_);
            queue_wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
        }
    }
    return *quit_code;
}

}  // namespace mv::fake
