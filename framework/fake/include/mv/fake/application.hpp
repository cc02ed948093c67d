#pragma once

// The fake application: the main loop is a queue the test drains, and the
// test thread is the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mv/ports/application.hpp"

namespace mv::fake {

class FakeApplication final : public ApplicationPort {
public:
    FakeApplication();

    // Test controls (main thread).
    // Runs posted tasks until none is left; answers how many ran.
    int drain();
    // Waits until a task was posted (from a worker) and drains; false on time-out.
    bool drain_until(const std::function<bool()>& done, int timeout_ms = 5000);
    // Waits, without running anything, until at least `count` tasks wait in
    // the queue (posted from workers); false on time-out.
    bool wait_for_posted(std::size_t count, int timeout_ms = 5000);
    void reopen() { events_->on_reopen(); }
    // Runs the oldest posted task, one turn of the main loop; false when
    // none was posted.
    bool run_one();
    // Another start hands links over: they are offered first, as they
    // arrive, and handed on at once when taken. Answers the refusal.
    std::optional<LinkRefusal> open_urls(std::vector<std::string> urls);
    // A termination signal, a hang-up or the end of the session.
    void request_end() { events_->on_end_requested(); }

    std::optional<int> quit_code;
    bool relaunched = false;
    // A start that finds the program already running: run() hands over and
    // returns at once, without running anything that was posted.
    bool hands_over = false;
    std::vector<std::string> launch_links;
    int app_shown = 0;

    // ApplicationPort
    void set_events(ApplicationEvents* events) override { events_ = events; }
    void post(Task task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    int run() override;
    void quit(int code) override { quit_code = code; }
    void show_application() override { ++app_shown; }
    std::vector<std::string> launch_urls() const override { return launch_links; }
    void relaunch() override { relaunched = true; }

private:
    std::thread::id main_;
    ApplicationEvents* events_ = nullptr;
    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<Task> queue_;
};

}  // namespace mv::fake
