#include "sprache/sprachwahl.hpp"

#include <array>

#include "einstellungen/einstellungen.hpp"
#include "mv/utf8.hpp"

namespace morvane {

namespace {

constexpr std::array<std::string_view, sprachen_anzahl> codes = {"de", "en", "fr", "es", "it", "ru"};

// The text without white space (Unicode White_Space) at either end. Bytes
// that are not UTF-8 are no white space and end the trimming.
std::string_view leerraum_entfernen(std::string_view text) {
    // The length in bytes of the white-space character at the front or the
    // back of `text`, or 0 when the character there is none (or no valid
    // UTF-8): the first slice of one to four bytes that decodes to exactly
    // one character is that character.
    auto am_rand = [](std::string_view rest, bool vorn) -> size_t {
        for (size_t n = 1; n <= 4 && n <= rest.size(); ++n) {
            auto cps = mv::utf8::decode_lossy(vorn ? rest.substr(0, n) : rest.substr(rest.size() - n));
            if (cps.size() == 1 && cps[0] != 0xFFFD) return mv::utf8::is_white_space(cps[0]) ? n : 0;
        }
        return 0;
    };
    while (const size_t n = am_rand(text, true)) text.remove_prefix(n);
    while (const size_t n = am_rand(text, false)) text.remove_suffix(n);
    return text;
}

}  // namespace

std::string_view sprache_code(Sprache sprache) { return codes[static_cast<size_t>(sprache)]; }

std::optional<Sprache> sprache_erkennen(std::string_view tag) {
    tag = leerraum_entfernen(tag);
    tag = tag.substr(0, tag.find_first_of("-_@."));
    if (tag.size() != 2) return std::nullopt;
    std::string kurz(tag);
    for (char& c : kurz)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == kurz) return static_cast<Sprache>(i);
    return std::nullopt;
}

Sprache sprache_bestimmen(const std::optional<mv::Json>& gespeichert,
                          const std::optional<std::vector<std::string>>& bevorzugt) {
    if (gespeichert && gespeichert->is_string())
        if (auto s = sprache_erkennen(gespeichert->get_ref<const std::string&>())) return *s;
    if (!bevorzugt) return rueckfall_sprache;
    for (const auto& eintrag : *bevorzugt) {
        if (eintrag.empty() || !mv::utf8::is_valid(eintrag)) return rueckfall_sprache;
        if (auto s = sprache_erkennen(eintrag)) return *s;
    }
    return rueckfall_sprache;
}

Sprache sprache_waehlen(const std::optional<std::filesystem::path>& einstellungen,
                        const std::optional<std::vector<std::string>>& bevorzugt) {
    return sprache_bestimmen(gespeicherte_sprache_aus(einstellungen), bevorzugt);
}

}  // namespace morvane
