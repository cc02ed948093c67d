#pragma once

// The updater component: its settings, the check against the manifest
// address and the download-and-install of an offer.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "aktualisierung/manifest.hpp"
#include "mv/result.hpp"

namespace morvane {

struct UpdaterEinstellungen {
    // Base64 of the minisign public key file that archives must verify against.
    std::string oeffentlicher_schluessel;
    // The installed application folder an update replaces.
    std::string installierter_ordner;
    std::string aktuelle_version;
    std::vector<std::string> plattformen;
    std::chrono::seconds zeitlimit{30};
    // The running program's path inside the installed folder.
    std::string programm;
};

// One check: GET the manifest, decode it and decide. Nothing for status
// 204 or a version that is not newer; fails on a transport failure, the
// time limit, a status outside 200 to 299, a manifest that does not decode,
// and a newer version without an entry for this build.
mv::Result<std::optional<Angebot>> update_pruefen(const UpdaterEinstellungen& einstellungen, const std::string& url);

// What the update flow needs of the updater; tests script it.
class Aktualisierer {
public:
    virtual ~Aktualisierer() = default;
    virtual mv::Result<std::optional<Angebot>> suchen(const std::string& url) = 0;
    virtual mv::Result<void> installieren(const Angebot& angebot) = 0;
};

}  // namespace morvane
