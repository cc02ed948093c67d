#pragma once

// Buffers for answer bodies that the engine reads after the answer was
// handed over. A script of a few hundred kilobytes, decoded afresh for every
// request, would otherwise take a new buffer from the system each time and
// give it back when the engine is done with it: above the allocator's mapping
// threshold that is a fresh mapping, page faults on every page and an unmap
// with its TLB flushes, per request. The pool keeps a few such buffers for
// the next answer instead.
//
// What the pool holds is bounded: only buffers between `min_kept` and
// `max_kept` bytes are kept, and never more than `max_held` bytes in all, so a
// buffer that once carried a huge file goes back to the system at once and
// the pool never pins more than a little memory. Any thread may take and give
// back; a short lock guards the list.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace mv {

class AnswerBuffers {
public:
    // Smaller buffers cost the allocator nothing worth saving.
    static constexpr std::size_t min_kept = 16 * 1024;
    static constexpr std::size_t max_kept = 1024 * 1024;
    static constexpr std::size_t max_held = 2 * 1024 * 1024;

    // A string of `size` bytes whose contents are unspecified, made from a
    // kept buffer when one is large enough.
    [[nodiscard]] std::string take(std::size_t size) {
        std::string buffer;
        if (size >= min_kept && size <= max_kept) {
            std::lock_guard lock(mutex_);
            std::size_t best = kept_.size();
            for (std::size_t i = 0; i < kept_.size(); ++i) {
                const std::size_t capacity = kept_[i].capacity();
                if (capacity >= size && (best == kept_.size() || capacity < kept_[best].capacity())) best = i;
            }
            if (best < kept_.size()) {
                held_ -= kept_[best].capacity();
                buffer = std::move(kept_[best]);
                kept_[best] = std::move(kept_.back());
                kept_.pop_back();
            }
        }
        buffer.resize(size);
        return buffer;
    }

    // Keeps the buffer for a later answer if it fits the bounds, else frees
    // it. Never throws, so a C callback may call it.
    void give_back(std::string buffer) noexcept {
        const std::size_t capacity = buffer.capacity();
        if (capacity < min_kept || capacity > max_kept) return;
        std::lock_guard lock(mutex_);
        if (held_ + capacity > max_held) return;
        try {
            kept_.push_back(std::move(buffer));
        } catch (...) {
            return;  // no room for the list: the buffer is simply freed
        }
        held_ += capacity;
    }

    [[nodiscard]] std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> kept_;
    std::size_t held_ = 0;
};

// The process's one pool.
inline AnswerBuffers& answer_buffers() {
    static AnswerBuffers pool;
    return pool;
}

}  // namespace mv
