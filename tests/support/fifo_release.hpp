#pragma once

// Keeps a test of reading a FIFO from hanging when the code under test
// waits in opening it. Past the time limit the guard opens the FIFO's
// writing end and closes it again, over and over until the test ends the
// guard: every reader stuck in opening the FIFO is let go and reads an empty
// file. The test then fails on finished_in_time() instead of hanging.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace mv::test {

class FifoRelease {
public:
    FifoRelease(std::filesystem::path fifo, std::chrono::milliseconds limit)
        : thread_([this, fifo = std::move(fifo), limit] {
              std::unique_lock lock(mutex_);
              if (wake_.wait_for(lock, limit, [this] { return ended_; })) return;
              released_ = true;
              while (!ended_) {
                  // Succeeds only while a reader has the FIFO open, and lets
                  // each one waiting for a writer go on.
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) ::close(fd);
                  wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return ended_; });
              }
          }) {}

    ~FifoRelease() { (void)finished_in_time(); }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    // Ends the guard: whether the guarded code was done before the limit,
    // without a reader having to be let go.
    bool finished_in_time() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return !released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    bool released_ = false;
    std::thread thread_;
};

}  // namespace mv::test
