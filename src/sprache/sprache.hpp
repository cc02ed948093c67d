#pragma once

// The shell's own texts in six languages: the language in force, the
// compiled-in text table, lookups with placeholders, and the command that
// switches the language.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/app.hpp"
#include "sprache/sprachwahl.hpp"

namespace morvane {


// The texts of the shell, by key. The numbers 20 to 22 are not assigned.
enum class TextSchluessel : std::uint8_t {
    MenueUeber = 0,  // menu: about item
    MenueAktualisieren = 1,  // menu: update check item
    MenueDienste = 2,  // menu: services submenu
    MenueAusblenden = 3,  // menu: hide the application
    MenueAndereAusblenden = 4,  // menu: hide the other applications
    MenueAlleEinblenden = 5,  // menu: show all
    MenueBeenden = 6,  // menu: quit
    MenueBearbeiten = 7,  // menu: edit submenu title
    MenueWiderrufen = 8,  // menu: undo
    MenueWiederholen = 9,  // menu: redo
    MenueAusschneiden = 10,  // menu: cut
    MenueKopieren = 11,  // menu: copy
    MenueEinsetzen = 12,  // menu: paste
    MenueAllesAuswaehlen = 13,  // menu: select all
    MenueDarstellung = 14,  // menu: view submenu title
    MenueVollbild = 15,  // menu: full screen
    MenueFenster = 16,  // menu: window submenu title
    MenueMinimieren = 17,  // menu: minimise
    MenueZoomen = 18,  // menu: zoom
    MenueFensterSchliessen = 19,  // menu: close window
    UpdateOk = 23,  // update: button of the no-update message
    UpdateKeinUpdateTitel = 24,  // update: title, no update offered
    UpdateKeinUpdateText = 25,  // update: message, no update offered
    UpdateFehlerTitel = 26,  // update: title, check failed
    UpdateFehlerText = 27,  // update: message, check failed
    UpdateErneut = 28,  // update: try-again button (check failed; installation failed)
    UpdateAbbrechen = 29,  // update: cancel button (check failed)
    UpdateAngebotTitel = 30,  // update: title of the offer
    UpdateAngebotText = 31,  // update: message of the offer
    UpdateJetzt = 32,  // update: update-now button (offer)
    UpdateSpaeter = 33,  // update: later button (offer; installation failed)
    UpdateInstallFehlerTitel = 34,  // update: title, installation failed
    UpdateInstallFehlerText = 35,  // update: message, installation failed
    AnmeldungTitel = 36,  // title of the sign-in window
    ZahlungTitel = 37,  // title of the payment window
};

// All 35 keys in ascending order.
const std::vector<TextSchluessel>& alle_text_schluessel();

// The language in force: 255 until it is determined, then 0 to 5.
inline constexpr std::uint8_t sprache_unbestimmt = 255;
std::atomic<std::uint8_t>& sprachwahl();


// The language in force; the first call determines it from the settings
// file and the desktop's languages and publishes it by compare-and-swap, so
// a language that set_language stored meanwhile is kept. Any thread.
Sprache aktuelle_sprache(mv::App& app);

// The cell of the text table; static text, never allocated.
std::string_view text_in(Sprache sprache, TextSchluessel key);

// The text of a key in the language in force. Allocates nothing.
std::string_view text_holen(mv::App& app, TextSchluessel key);

using Platzhalter = std::vector<std::pair<std::string_view, std::string_view>>;

// Replaces, pair by pair in the given order, every "{name}" with the value,
// scanning left to right without rescanning an inserted value for the same
// pair. A placeholder without a pair stays as it is.
std::string platzhalter_fuellen(std::string_view text, const Platzhalter& werte);

// The text of a key in the language in force with its placeholders filled.
std::string text_mit(mv::App& app, TextSchluessel key, const Platzhalter& werte);

// The command set_language: stores and switches to the recognised language
// and relabels the menu and the sign-in and payment windows' titles; answers
// the code in force afterwards. Never fails. Runs on a worker thread, never
// on the main thread.
std::string set_language(mv::App& app, const std::string& lang);

}  // namespace morvane
