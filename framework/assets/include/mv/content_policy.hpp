#pragma once

// The content-security policy of the shell's own pages, as the configuration
// states it: a map from directive name to its sources, each directive's
// sources kept as one text with the sources separated by single spaces, and
// the directives that serving a page never extends with nonces or hashes.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct ContentPolicy {
    // Directive name → sources, for example "script-src" → "'self'". The
    // map is ordered by name, so every header built from it lists the
    // directives in the same order.
    std::map<std::string, std::string, std::less<>> directives;

    // Directives that stay exactly as configured, for example "style-src".
    std::vector<std::string> never_extended;

    [[nodiscard]] bool is_never_extended(std::string_view directive) const {
        return std::find(never_extended.begin(), never_extended.end(), directive) !=
               never_extended.end();
    }
};

}  // namespace mv
