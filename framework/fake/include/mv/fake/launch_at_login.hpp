#pragma once

// The fake login item: a status the test sets, and the calls recorded. By
// default registering enables and unregistering removes, as on a desktop
// that needs no approval.

#include <atomic>
#include <mutex>
#include <optional>

#include "mv/ports/launch_at_login.hpp"

namespace mv::fake {

class FakeLaunchAtLogin final : public LaunchAtLoginPort {
public:
    // Test controls.
    std::atomic<LoginItemStatus> current{LoginItemStatus::NotRegistered};
    // The status a registration leaves behind (none: Enabled), and whether
    // the calls report an error.
    std::optional<LoginItemStatus> after_register;
    std::optional<LoginItemStatus> after_unregister;
    bool calls_fail = false;
    std::atomic<int> registers{0};
    std::atomic<int> unregisters{0};

    // LaunchAtLoginPort
    LoginItemStatus status() override { return current; }
    Result<void> register_item() override;
    Result<void> unregister_item() override;
};

}  // namespace mv::fake
