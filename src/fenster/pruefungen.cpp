/*
 * Pure checks on texts from pages: window titles are cleaned and cut, and in-app paths and window
 * keys are accepted or refused.
 */
#include "fenster/pruefungen.hpp"

#include "mv/utf8.hpp"

namespace morvane {

std::string titel_bereinigen(std::string_view text) { return mv::utf8::clean_and_cut(text, 120); }

bool pfad_gueltig(std::string_view text) {
    if (text.empty() || text.front() != '/') return false;
    if (text.size() >= 2 && text[1] == '/') return false;
    // The 300 limit counts bytes before decoding, so a path of multibyte characters holds fewer
    // than 300 characters.
    if (text.size() > 300) return false;
    for (char32_t c : mv::utf8::decode_lossy(text)) {
        if (c < 0x20 || c == U'\\' || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

bool schluessel_gueltig(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace morvane
