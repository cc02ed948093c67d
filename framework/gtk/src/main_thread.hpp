#pragma once

// Carrying work to the main thread, which alone may touch GTK and WebKit.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "mv/ports/application.hpp"
#include "mv/result.hpp"
#include "mv/unique_function.hpp"

namespace mv::gtk {

// Work that waits in the main loop checks this before it touches the backend
// that queued it, which may have been torn down meanwhile. The backend marks
// it dead in its destructor.
struct Lifeline {
    std::atomic<bool> alive{true};
};

// Runs the task from the main loop, later; any thread. Tasks run in the
// order they were posted, a few per turn of the loop, so that a burst of
// them leaves the loop free to serve the windows between. With a lifeline
// the task is dropped unrun once the lifeline is dead. A task the loop never
// runs is destroyed with the loop's source, so nothing it holds leaks.
void run_idle(Task task, std::shared_ptr<const Lifeline> lifeline = nullptr);

// Runs f on the main thread through the application's post() and waits for
// its value; runs it at once on the main thread. When the task is discarded
// unrun because the application is going away, the caller gets an error
// instead of waiting for ever. f answers a Result.
template <class F>
auto call_on_main(ApplicationPort& application, F f) -> decltype(f()) {
    using R = decltype(f());
    if (application.on_main_thread()) return f();
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<R> value;
    };
    // Signals the waiting thread when the task has run, and also when it is
    // discarded unrun.
    struct Completion {
        std::shared_ptr<Shared> shared;
        explicit Completion(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
        Completion(Completion&&) noexcept = default;
        ~Completion() {
            if (!shared) return;
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->done_cv.notify_one();
        }
    };
    auto shared = std::make_shared<Shared>();
    application.post(
        [f = std::move(f), completion = Completion(shared)]() mutable { completion.shared->value.emplace(f()); });
    std::unique_lock lock(shared->mutex);
    shared->done_cv.wait(lock, [&] { return shared->done; });
    if (shared->value) return std::move(*shared->value);
    return error("the application is shutting down");
}

}  // namespace mv::gtk
