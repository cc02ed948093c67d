/*
 * Counts register and unregister calls and moves current to the chosen after_ status or to a
 * default.
 */
#include "mv/fake/launch_at_login.hpp"

namespace mv::fake {

Result<void> FakeLaunchAtLogin::register_item() {
    ++registers;
    // The status changes before the failure check, so a failing call still leaves current set.
    current = after_register.value_or(LoginItemStatus::Enabled);
    if (calls_fail) return error("the login item could not be registered");
    return {};
}

Result<void> FakeLaunchAtLogin::unregister_item() {
    ++unregisters;
    current = after_unregister.value_or(LoginItemStatus::NotRegistered);
    if (calls_fail) return error("the login item could not be removed");
    return {};
}

}  // namespace mv::fake
