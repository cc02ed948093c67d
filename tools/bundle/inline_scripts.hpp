#pragma once

// Finds an HTML page's own inline scripts, whose hashes the page's
// content-security policy must list for them to run.

#include <string>
#include <string_view>
#include <vector>

namespace mv::bundle {

// The text of every <script> element of `html` that has no "src" attribute,
// in document order, as the browser will see it: line breaks normalised to
// "\n" and invalid UTF-8 replaced. Elements inside comments are skipped; an
// element without its end tag runs to the end of the page.
[[nodiscard]] std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace mv::bundle
