#pragma once

// The fake keyring: a map in memory that the test can read, fill or make
// fail.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "mv/ports/keyring.hpp"

namespace mv::fake {

class FakeKeyring final : public KeyringPort {
public:
    // Test controls: (service, account) -> value; `fails` makes every call
    // fail; `calls` counts them.
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    bool fails = false;
    int calls = 0;

    // KeyringPort
    Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) override;
    Result<void> store(const std::string& service, const std::string& account, const std::string& value) override;
    Result<void> clear(const std::string& service, const std::string& account) override;

private:
    std::mutex mutex_;
};

}  // namespace mv::fake
