/*
 * Finds the user's preferred languages in the environment. The first of LANGUAGE, LC_ALL,
 * LC_MESSAGES and LANG that is set and not empty decides alone, and its entries come back in order
 * without the C and POSIX locales. Nothing comes back only when none of the four is set.
 */
#include "mv/locale_languages.hpp"

#include <string_view>

namespace mv {

namespace {

// The base name is cut at the first "." or "@", so "C.UTF-8" and "POSIX@x" count as naming no
// language too.
bool names_no_language(std::string_view entry) {
    const auto base = entry.substr(0, entry.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

}  // namespace

std::optional<std::vector<std::string>> locale_languages(const std::function<const char*(const char*)>& getenv) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (!value || !*value) continue;
        std::vector<std::string> entries;
        std::string_view rest(value);
        // Only LANGUAGE is a list; a locale name never holds a colon.
        const bool list = std::string_view(name) == "LANGUAGE";
        while (true) {
            const size_t colon = list ? rest.find(':') : std::string_view::npos;
            const auto entry = rest.substr(0, colon);
            if (!entry.empty() && !names_no_language(entry)) entries.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A set variable ends the search even when every entry was dropped: LANGUAGE="C" answers
        // an empty list, and LANG is never read.
        return entries;
    }
    return std::nullopt;
}

}  // namespace mv
