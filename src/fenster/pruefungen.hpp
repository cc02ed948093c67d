#pragma once

// The shared checks: pure functions over values, used by the window commands
// and the navigation rules.

#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::string_view produktname = "Morvane";

// Drops control characters, keeps the first 120 characters and trims white
// space; the result may be empty.
std::string titel_bereinigen(std::string_view text);

// Whether a text is an acceptable in-app path: starts with "/" but not "//",
// at most 300 bytes, no control characters and no backslash.
bool pfad_gueltig(std::string_view text);

// A window key: 1 to 64 of A-Z, a-z, 0-9, "-" and "_".
bool schluessel_gueltig(std::string_view key);

}  // namespace morvane
