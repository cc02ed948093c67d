#pragma once

// A one-shot channel of the asynchronous runtime: one sender, one receiver,
// at most one value. Sending never blocks, and a value sent after the
// receiver has gone is dropped. A sender destroyed without sending closes
// the channel, so a receiver never waits for a value that cannot come (a
// closure posted to the main thread and dropped unrun, say).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mv::oneshot {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Sends the value and closes the channel; the sender is spent afterwards.
    void send(T value) && {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->closed) state_->value.emplace(std::move(value));
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<State<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}

    // Waits until a value arrives or the sender is gone; nothing in the
    // second case.
    std::optional<T> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->closed; });
        return std::move(state_->value);
    }

private:
    std::shared_ptr<State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace mv::oneshot
