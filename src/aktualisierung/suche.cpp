/*
 * Fetches the manifest, decodes it and picks an offer for the running version and platforms. Any
 * offer found carries the updater's key, installed folder and program path so the install can use
 * them.
 */
#include "aktualisierung/suche.hpp"

#include "aktualisierung/herunterladen.hpp"

namespace morvane {

mv::Result<std::optional<Angebot>> update_pruefen(const UpdaterEinstellungen& e, const std::string& url) {
    auto antwort = http_holen(Anfrage{url, "application/json", e.zeitlimit, std::chrono::seconds{0},
                                      manifest_hoechstgroesse});
    if (!antwort) return mv::error(antwort.error());
    // Any status outside 200 to 299 becomes an error named by its number, for example "status
    // 404".
    if (antwort->status < 200 || antwort->status > 299) return mv::error("status " + std::to_string(antwort->status));
    // 204 is checked only after the range test passes and means "no update", not an error.
    if (antwort->status == 204) return std::optional<Angebot>{};
    auto manifest = manifest_lesen(antwort->body);
    if (!manifest) return mv::error(manifest.error());
    auto angebot = angebot_waehlen(*manifest, e.aktuelle_version, e.plattformen);
    if (!angebot) return mv::error(angebot.error());
    // Empty when the manifest's version is not newer; then nothing is filled in.
    if (*angebot) {
        (*angebot)->oeffentlicher_schluessel = e.oeffentlicher_schluessel;
        (*angebot)->installierter_ordner = e.installierter_ordner;
        (*angebot)->programm = e.programm;
    }
    return angebot;
}

}  // namespace morvane
