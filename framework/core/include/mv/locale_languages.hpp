#pragma once

// The user's preferred languages as the locale settings of a Unix desktop
// give them: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set
// and not empty decides; LANGUAGE may list several entries separated by
// colons, most preferred first. "C" and "POSIX" (with or without a codeset or
// modifier) name no language and are left out, as are empty entries.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mv {

// `getenv` answers a variable's value or null. Answers nothing when no
// variable is set; otherwise the entries in order, possibly none.
std::optional<std::vector<std::string>> locale_languages(const std::function<const char*(const char*)>& getenv);

}  // namespace mv
