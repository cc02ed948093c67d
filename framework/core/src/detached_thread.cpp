#include "mv/detached_thread.hpp"

#include <exception>
#include <thread>

namespace mv {

bool start_detached(Task task) noexcept {
    try {
        std::thread([task = std::move(task)]() mutable { task(); }).detach();
        return true;
    } catch (const std::exception&) {
        // std::system_error when the system refuses the thread, bad_alloc
        // when the closure cannot be stored: either way nothing runs.
        return false;
    }
}

}  // namespace mv
