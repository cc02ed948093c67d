/*
 * Keeps secrets in a map keyed by service and account. Each operation takes the mutex, counts
 * itself in calls and fails with the same error while fails is set.
 */
#include "mv/fake/keyring.hpp"

namespace mv::fake {

Result<std::optional<std::string>> FakeKeyring::lookup(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    ++calls;
    if (fails) return error("keyring error");
    auto it = secrets.find({service, account});
    // An absent secret is a success holding an empty optional, not an error.
    if (it == secrets.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> FakeKeyring::store(const std::string& service, const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    ++calls;
    if (fails) return error("keyring error");
    secrets[{service, account}] = value;
    return {};
}

Result<void> FakeKeyring::clear(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    ++calls;
    if (fails) return error("keyring error");
    // Clearing a pair that was never stored still succeeds.
    secrets.erase({service, account});
    return {};
}

}  // namespace mv::fake
