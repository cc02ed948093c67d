#pragma once

// Starting a thread that nobody joins, without letting a failure end the
// process. The system can refuse a new thread (its limit on threads or
// memory is reached); std::thread then throws, and a throw inside one of the
// framework's callbacks, which must not throw, would end the process. Every
// detached thread of the shell (a delayed exit, the update thread, a
// notification waiting for the user) is started through here, and its
// caller decides what a refusal means for its own job.

#include "mv/unique_function.hpp"

namespace mv {

// Runs `task` on a new detached thread. Answers false, and drops the task
// unrun, when no thread could be started.
[[nodiscard]] bool start_detached(Task task) noexcept;

}  // namespace mv
