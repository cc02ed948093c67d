#pragma once

// The six languages of the shell's own texts and how the language for the
// user is chosen: the stored setting, else the desktop's preferred
// languages, else English. Apart from the text table and the application,
// so that the launcher chooses as the shell does without loading the shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>


namespace morvane {

// The six languages; the order is the text table's column order and the
// order in which codes are tried.
enum class Sprache : std::uint8_t { De = 0, En = 1, Fr = 2, Es = 3, It = 4, Ru = 5 };
inline constexpr int sprachen_anzahl = 6;
// The language wherever none can be determined.
inline constexpr Sprache rueckfall_sprache = Sprache::En;

// The two-letter code of a language.
std::string_view sprache_code(Sprache sprache);

// Recognises a language tag such as "de-DE", "en_GB.UTF-8" or " FR ": the
// part before the first "-", "_", "@" or ".", ASCII letters lower-cased,
// must be one of the six codes. Anything else answers none.
std::optional<Sprache> sprache_erkennen(std::string_view tag);

// The language from the stored setting, else the first recognised entry of
// the user's preferred languages, else English. An empty or non-UTF-8 entry
// ends the walk with English.
Sprache sprache_bestimmen(const std::optional<nlohmann::json>& gespeichert,
                          const std::optional<std::vector<std::string>>& bevorzugt);

// The language the shell chooses at start for the user: the value stored
// under "language" in the settings file at `einstellungen` (none: no file),
// else the desktop's preferred languages, by sprache_bestimmen. An
// unreadable file counts as no stored value. Reads the file afresh.
Sprache sprache_waehlen(const std::optional<std::filesystem::path>& einstellungen,
                        const std::optional<std::vector<std::string>>& bevorzugt);

}  // namespace morvane
