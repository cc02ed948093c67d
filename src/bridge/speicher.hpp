#pragma once

// Secure storage in the desktop keyring and saving text files through the
// save dialog.

#include <optional>
#include <string>
#include <string_view>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

inline constexpr std::size_t wert_grenze = 65536;

// The keyring item of a key: service "com.morvane.desktop." + stage, account
// the key. Fails with "key" when the key breaks the key rule.
struct SchluesselbundEintrag {
    std::string service;
    std::string account;
};
mv::Result<SchluesselbundEintrag> schluesselbund_eintrag(std::string_view key);

mv::Result<std::optional<std::string>> secure_get(mv::App& app, const std::string& key);
mv::Result<void> secure_set(mv::App& app, const std::string& key, const std::string& value);
mv::Result<void> secure_remove(mv::App& app, const std::string& key);

// Drops "/", ":", "\" and U+0000 and keeps at most 120 characters; an empty
// result proposes "Morvane.txt".
std::string dateiname_bereinigen(std::string_view name);

// Asks for a place, in a dialog above the calling window, and writes the
// text there: true when written, false when the user cancelled; "path" or
// "write" on failure.
mv::Result<bool> save_file(mv::App& app, const std::string& fenster, const std::string& name,
                           const std::string& text);

}  // namespace morvane
