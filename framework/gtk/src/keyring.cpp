/*
 * Passes each keyring request, keyed by service and account, straight to the secret store module's
 * lookup, store or clear and returns that result unchanged; the backend keeps no state.
 */
#include "keyring.hpp"

#include "mv/secret_store.hpp"

namespace mv::gtk {

Result<std::optional<std::string>> KeyringBackend::lookup(const std::string& service, const std::string& account) {
    return secret::lookup(service, account);
}

Result<void> KeyringBackend::store(const std::string& service, const std::string& account, const std::string& value) {
    return secret::store(service, account, value);
}

Result<void> KeyringBackend::clear(const std::string& service, const std::string& account) {
    return secret::clear(service, account);
}

}  // namespace mv::gtk
