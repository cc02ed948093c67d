#pragma once

// What the shell and the update helper program tell each other: one JSON
// object per line over the helper's standard input and output. The shell
// sends one request; the helper answers with one final message, and during
// an install it may first ask, once, for the administrator's swap, which
// the shell answers with one line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aktualisierung/manifest.hpp"
#include "aktualisierung/suche.hpp"
#include "mv/result.hpp"

namespace morvane {

using ProtokollJson = nlohmann::json;

// The longest line either side reads. Lines carry text as UTF-8 as it is,
// escaping only what JSON requires, so each text of an offer takes no more
// room on a line than it took in the manifest it came from, which is at
// most 1 MiB; the shell's own values beside it (key, folder, program,
// version) are a few KiB. Twice the manifest's bound leaves room for every
// message of a manifest that passed its own bound.
inline constexpr std::size_t protokoll_hoechstlaenge = std::size_t{2} << 20;

// The helper program in the application folder.
inline constexpr std::string_view updater_programm_name = "morvane-updater";

ProtokollJson einstellungen_json(const UpdaterEinstellungen& e);
mv::Result<UpdaterEinstellungen> einstellungen_lesen(const ProtokollJson& j);

ProtokollJson angebot_json(const Angebot& a);
mv::Result<Angebot> angebot_lesen(const ProtokollJson& j);

// A line as a JSON object; an error for anything else.
mv::Result<ProtokollJson> zeile_lesen(std::string_view zeile);
// One message as its line, ending in a newline. Text is written as UTF-8
// as it is; a byte that is not UTF-8 (a path of the shell may hold one)
// becomes U+FFFD rather than an exception.
std::string nachricht_zeile(const ProtokollJson& j);

// The helper's final message.
std::string erfolg_zeile(const ProtokollJson& inhalt = nullptr);
std::string fehler_zeile(const std::string& text);

// The helper's request for the swap as administrator, and the shell's
// answer to it. The elevated swap verifies and extracts the archive
// itself, so it is given the archive and its signature.
struct AdministratorAnfrage {
    std::string archiv;
    std::string signatur;
    std::string installiert;
};
std::string administrator_zeile(const AdministratorAnfrage& anfrage);
std::optional<AdministratorAnfrage> administrator_anfrage(const ProtokollJson& nachricht);

// The final message read: the content of a success, or the failure's text.
// A message that is neither is a failure too, never a success.
mv::Result<ProtokollJson> ergebnis_lesen(const ProtokollJson& nachricht);

}  // namespace morvane
