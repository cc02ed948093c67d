#pragma once

// Ends the process with a failure when a run has not finished in time, so
// that a test or benchmark whose page never reports cannot hang its caller.
// Only a guard against hangs; it measures nothing.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace mv {

class Watchdog {
public:
    Watchdog(std::string who, std::chrono::seconds limit) {
        thread_ = std::thread([this, who = std::move(who), limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "%s: timed out after %lld s\n", who.c_str(),
                             static_cast<long long>(limit.count()));
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace mv
