#pragma once

// What the update dialogs show of an offer: the display version and the
// release-notes line in the user's language. Pure functions over values.

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The offered version as shown: "1.4.0" reads "1.4"; a version whose third
// dot-separated part is anything but exactly "0" ("1.4.2", "1.4.0-beta",
// "1.4.0+7") reads whole.
std::string anzeige_version(std::string_view version);

// The notes line for a language code: the first line whose text before its
// first ":" is, trimmed, exactly the code; its answer is the rest of that
// line, trimmed (possibly empty). Nothing when no line matches.
std::optional<std::string> notiz_fuer_sprache(std::string_view notizen, std::string_view code);

// The text appended to the offer's message: nothing for absent or blank
// notes; else two line feeds and the line of the language in force, else
// the English line, else the whole trimmed notes. When no language has a
// line at all, the whole trimmed notes.
std::string notizen_anhang(const std::optional<std::string>& notizen, std::string_view aktueller_code);

// White space (Unicode White_Space) trimmed at both ends.
std::string ohne_rand(std::string_view text);

}  // namespace morvane
