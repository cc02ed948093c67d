/*
 * Builds what the update dialogs show of an offer. anzeige_version drops a trailing ".0" part,
 * notiz_fuer_sprache scans notes line by line for "code: text", and notizen_anhang uses it to pick
 * the user's language line, falling back to English and then to the whole notes. ohne_rand trims
 * every piece compared or returned.
 */
#include "aktualisierung/anzeige.hpp"

#include <array>

#include "mv/utf8.hpp"

namespace morvane {

namespace {

// The language codes in the order they are tried.
constexpr std::array<std::string_view, 6> codes = {"de", "en", "fr", "es", "it", "ru"};

}  // namespace

std::string ohne_rand(std::string_view text) {
    // Trims by decoded code points, so multi-byte white space is recognised; invalid input is
    // decoded lossily rather than failing.
    std::u32string decoded = mv::utf8::decode_lossy(text);
    size_t begin = 0, end = decoded.size();
    while (begin < end && mv::utf8::is_white_space(decoded[begin])) ++begin;
    while (end > begin && mv::utf8::is_white_space(decoded[end - 1])) --end;
    return mv::utf8::encode(std::u32string_view(decoded).substr(begin, end - begin));
}

std::string anzeige_version(std::string_view version) {
    size_t first = version.find('.');
    if (first == std::string_view::npos) return std::string(version);
    size_t second = version.find('.', first + 1);
    if (second == std::string_view::npos) return std::string(version);
    if (version.find('.', second + 1) != std::string_view::npos) return std::string(version);
    // Example: "1.4.0" splits at dots 1 and 3, the rest is "0", so "1.4" comes back; "1.4.10"
    // stays whole.
    if (version.substr(second + 1) != "0") return std::string(version);
    return std::string(version.substr(0, second));
}

std::optional<std::string> notiz_fuer_sprache(std::string_view notizen, std::string_view code) {
    while (true) {
        size_t lf = notizen.find('\n');
        std::string_view zeile = notizen.substr(0, lf);
        // A carriage return before the line feed belongs to the line ending.
        if (lf != std::string_view::npos && !zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
        // Only the first colon splits, so "de: Hinweis: neu" answers "Hinweis: neu".
        size_t colon = zeile.find(':');
        if (colon != std::string_view::npos && ohne_rand(zeile.substr(0, colon)) == code)
            return ohne_rand(zeile.substr(colon + 1));
        if (lf == std::string_view::npos) return std::nullopt;
        notizen.remove_prefix(lf + 1);
    }
}

std::string notizen_anhang(const std::optional<std::string>& notizen, std::string_view aktueller_code) {
    if (!notizen) return {};
    std::string getrimmt = ohne_rand(*notizen);
    if (getrimmt.empty()) return {};
    // Notes with no line for any known code are shown whole.
    bool gefunden = false;
    for (auto code : codes) {
        if (notiz_fuer_sprache(getrimmt, code)) {
            gefunden = true;
            break;
        }
    }
    std::string text = getrimmt;
    if (gefunden) {
        // Example: current "fr" with only "de" and "en" lines yields the "en" line.
        if (auto zeile = notiz_fuer_sprache(getrimmt, aktueller_code)) text = *zeile;
        else if (auto englisch = notiz_fuer_sprache(getrimmt, "en")) text = *englisch;
    }
    return "\n\n" + text;
}

}  // namespace morvane
