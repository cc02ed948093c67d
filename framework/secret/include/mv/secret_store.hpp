#pragma once

// Secrets in the desktop's Secret Service (the login keyring): one item per
// (service, account), the value's bytes stored unchanged. A missing item is
// not an error. Error texts never contain a value.
//
// The calls block on D-Bus; run them on a worker thread.

#include <optional>
#include <string>
#include <string_view>

#include "mv/result.hpp"

namespace mv::secret {

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
Result<void> store(const std::string& service, const std::string& account, std::string_view value);
Result<void> clear(const std::string& service, const std::string& account);

}  // namespace mv::secret
