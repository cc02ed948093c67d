#pragma once

// The desktop's keyring: one secret per (service, account), its bytes kept
// unchanged. A missing secret is not an error; a keyring that cannot answer
// (locked, absent, refusing) is.
//
// Threads: any thread. The calls block on the desktop's keyring, so they
// belong on a worker thread, never on the main thread.

#include <optional>
#include <string>

#include "mv/result.hpp"

namespace mv {

class KeyringPort {
public:
    virtual ~KeyringPort() = default;

    virtual Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) = 0;
    virtual Result<void> store(const std::string& service, const std::string& account, const std::string& value) = 0;
    virtual Result<void> clear(const std::string& service, const std::string& account) = 0;
};

}  // namespace mv
