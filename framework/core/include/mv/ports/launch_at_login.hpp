#pragma once

// Starting the program when the user logs in: the desktop's registration of
// the program as a login item.
//
// Threads: any thread; the calls touch only files or the desktop's own
// service and may block briefly.

#include <cstdint>

#include "mv/result.hpp"

namespace mv {

// The registration's state, with the values the shell's settings compare.
enum class LoginItemStatus : std::uint8_t {
    NotRegistered = 0,
    Enabled = 1,
    // The user must still allow the item in the desktop's settings.
    RequiresApproval = 2,
    NotFound = 3,
};

class LaunchAtLoginPort {
public:
    virtual ~LaunchAtLoginPort() = default;

    virtual LoginItemStatus status() = 0;
    // Registers the running program to start at login. The outcome is read
    // from status() afterwards; the error only says why it did not work.
    virtual Result<void> register_item() = 0;
    // Removes the registration.
    virtual Result<void> unregister_item() = 0;
};

}  // namespace mv
