#pragma once

// The keyring backend: the desktop's Secret Service, through the secret
// store module.

#include "mv/ports/keyring.hpp"

namespace mv::gtk {

class KeyringBackend final : public KeyringPort {
public:
    Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) override;
    Result<void> store(const std::string& service, const std::string& account, const std::string& value) override;
    Result<void> clear(const std::string& service, const std::string& account) override;
};

}  // namespace mv::gtk
