#pragma once

// The update manifest: decoding the service's JSON answer, the version rule
// and the choice of the entry for this build. Pure functions over values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/result.hpp"

namespace morvane {

// The update a check found.
struct Angebot {
    // The offered version in normalised form ("v1.4.0" in the manifest
    // becomes "1.4.0").
    std::string version;
    std::optional<std::string> notizen;
    std::optional<std::string> veroeffentlicht;
    // The running version.
    std::string aktuelle_version;
    // The platform key whose entry gave the address and signature.
    std::string plattform;
    std::string url;
    // Base64 of a minisign signature file.
    std::string signatur;
    // Base64 of the minisign public key file the archive must verify against.
    std::string oeffentlicher_schluessel;
    // The installed application folder that the update replaces.
    std::string installierter_ordner;
    // The running program's path inside that folder; the new version must
    // hold an executable file at the same place.
    std::string programm;
};

// What the manifest offers, decoded but not yet compared.
struct Manifest {
    std::string version;  // normalised
    std::optional<std::string> notizen;
    std::optional<std::string> veroeffentlicht;
    struct Eintrag {
        std::string url;
        std::string signatur;
    };
    // Without a "platforms" object: the top-level entry under the key "".
    std::vector<std::pair<std::string, Eintrag>> eintraege;
    bool hat_plattformen = false;
};

// The platform keys of this build in the order tried: "linux-" + the
// processor architecture + "-app", then without "-app".
std::vector<std::string> plattform_schluessel();

// The keys for a given architecture name; exposed for tests.
std::vector<std::string> plattform_schluessel_fuer(std::string_view architektur);

// Decodes a manifest body. Fails on anything but a JSON object; without a
// version, with both "version" and "name", with a version that is no
// semantic version; with a "pub_date" that is no RFC 3339 date-time; with a
// malformed entry under "platforms"; and, without "platforms", when "url"
// or "signature" is missing or the address does not parse as a URL. Deep
// nesting and oversized bodies are refused before parsing.
mv::Result<Manifest> manifest_lesen(std::string_view body);

// The decision of a check over a decoded manifest: nothing when the offered
// version is not strictly newer than the running one; else the offer with
// the entry of the first of `plattformen` present; fails when the version
// is newer but no entry fits this build.
mv::Result<std::optional<Angebot>> angebot_waehlen(const Manifest& manifest, std::string_view aktuelle_version,
                                                  const std::vector<std::string>& plattformen);

// The largest manifest body read, and the deepest nesting accepted.
inline constexpr std::size_t manifest_hoechstgroesse = 1 << 20;
inline constexpr int manifest_hoechsttiefe = 32;

}  // namespace morvane
