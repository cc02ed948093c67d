/*
 * Records each administrator swap request under the mutex, then answers it with the stand_in
 * callback when one is set, or else with a cancellation error.
 */
#include "mv/fake/installer.hpp"

namespace mv::fake {

std::vector<FakeInstaller::Call> FakeInstaller::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<void> FakeInstaller::swap_as_administrator(const std::filesystem::path& helper,
                                                  const std::vector<std::string>& arguments) {
    Call call{helper, arguments};
    {
        std::lock_guard lock(mutex_);
        // The lock is let go before stand_in runs, so the callback runs unlocked and may call
        // calls().
        calls_.push_back(call);
    }
    if (stand_in) return stand_in(call);
    return error("the administrator prompt was cancelled");
}

}  // namespace mv::fake
