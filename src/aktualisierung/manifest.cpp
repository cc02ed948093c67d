/*
 * Decodes the update service's JSON manifest into a Manifest and picks from it the offer for this
 * build. manifest_lesen bounds the body's size and nesting, parses it, normalises the version,
 * takes the optional notes and date, and collects entries either from a "platforms" object or from
 * the top level under the key "". angebot_waehlen then compares the offered and running versions
 * and tries the build's platform keys in order, so the first key present wins. Throughout, a
 * member holding null is treated as absent.
 */
#include "aktualisierung/manifest.hpp"

#include <nlohmann/json.hpp>

#include "mv/channel_limits.hpp"
#include "mv/datetime.hpp"
#include "mv/semver.hpp"
#include "mv/url.hpp"

namespace morvane {

namespace {

using Json = nlohmann::json;

// The processor architecture this build was compiled for, in the spelling
// that release archives use.
constexpr std::string_view build_architektur() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    // An unlisted architecture gives the keys "linux-unknown-app" and "linux-unknown", which match
    // only a manifest that names them.
    return "unknown";
#endif
}

// A member that may be absent; null counts as absent.
const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

mv::Result<std::string> text_member(const Json& object, const char* name) {
    const Json* value = member(object, name);
    // Because member drops null, a present null reads as missing here, while a number gives the
    // not-a-string error.
    if (!value) return mv::error(std::string("missing \"") + name + "\"");
    if (!value->is_string()) return mv::error(std::string("\"") + name + "\" is not a string");
    return value->get<std::string>();
}

mv::Result<Manifest::Eintrag> eintrag_lesen(const Json& object) {
    auto url = text_member(object, "url");
    if (!url) return mv::error(url.error());
    if (!mv::url::parse(*url)) return mv::error("\"url\" is not a URL");
    // The signature only has to be a string here; its format is not checked by this decoder.
    auto signatur = text_member(object, "signature");
    if (!signatur) return mv::error(signatur.error());
    return Manifest::Eintrag{std::move(*url), std::move(*signatur)};
}

}  // namespace

std::vector<std::string> plattform_schluessel_fuer(std::string_view architektur) {
    std::string ohne = "linux-" + std::string(architektur);
    // For "x86_64" this gives {"linux-x86_64-app", "linux-x86_64"}, so an app-specific entry is
    // preferred over the generic one.
    return {ohne + "-app", ohne};
}

std::vector<std::string> plattform_schluessel() { return plattform_schluessel_fuer(build_architektur()); }

mv::Result<Manifest> manifest_lesen(std::string_view body) {
    if (body.size() > manifest_hoechstgroesse) return mv::error("manifest too large");
    // The parser recurses on nesting, so a hostile body of a million brackets
    // must be refused before it reaches it.
    if (!mv::json_depth_within(body, manifest_hoechsttiefe)) return mv::error("manifest nested too deeply");
    // Parsing without exceptions yields a discarded value on malformed input, which the next line
    // turns into an error.
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded()) return mv::error("manifest is not JSON");
    if (!doc.is_object()) return mv::error("manifest is not an object");

    Manifest m;
    const Json* version = member(doc, "version");
    const Json* name = member(doc, "name");
    if (version && name) return mv::error("manifest has both \"version\" and \"name\"");
    // With neither member present the lookup falls to "name", so the error reads: missing "name".
    auto version_text = text_member(doc, version ? "version" : "name");
    if (!version_text) return mv::error(version_text.error());
    auto parsed = mv::semver::parse(*version_text);
    if (!parsed) return mv::error("version is not a semantic version: " + parsed.error());
    m.version = parsed->to_string();

    // Optional members are decoded only when present and not null; a present value of the wrong
    // type fails the whole manifest rather than being ignored.
    if (member(doc, "notes")) {
        auto notes = text_member(doc, "notes");
        if (!notes) return mv::error(notes.error());
        m.notizen = std::move(*notes);
    }
    if (member(doc, "pub_date")) {
        auto date = text_member(doc, "pub_date");
        if (!date) return mv::error(date.error());
        if (!mv::datetime::is_rfc3339(*date)) return mv::error("\"pub_date\" is not a date-time");
        m.veroeffentlicht = std::move(*date);
    }

    if (const Json* platforms = member(doc, "platforms")) {
        if (!platforms->is_object()) return mv::error("\"platforms\" is not an object");
        // Set even for an empty object, in which case angebot_waehlen finds no entry and fails
        // once the version is newer.
        m.hat_plattformen = true;
        // Every entry is decoded, so a malformed entry for any platform
        // fails the check, not only one for this build.
        for (const auto& [key, value] : platforms->items()) {
            if (!value.is_object()) return mv::error("platform entry \"" + key + "\" is not an object");
            auto eintrag = eintrag_lesen(value);
            if (!eintrag) return mv::error("platform entry \"" + key + "\": " + eintrag.error());
            m.eintraege.emplace_back(key, std::move(*eintrag));
        }
    } else {
        // Without "platforms" the top-level "url" and "signature" form the single entry, stored
        // under the key "".
        auto eintrag = eintrag_lesen(doc);
        if (!eintrag) return mv::error(eintrag.error());
        m.eintraege.emplace_back("", std::move(*eintrag));
    }
    return m;
}

mv::Result<std::optional<Angebot>> angebot_waehlen(const Manifest& manifest, std::string_view aktuelle_version,
                                                  const std::vector<std::string>& plattformen) {
    // Both versions are parsed again because any Manifest value and any running string may be
    // passed; a failure is an error, not "no update".
    auto angeboten = mv::semver::parse(manifest.version);
    auto laufend = mv::semver::parse(aktuelle_version);
    if (!angeboten || !laufend) return mv::error("version does not parse");
    // Equal or older yields success with no offer: running "1.4.0" against offered "1.4.0" gives
    // an empty optional.
    if (mv::semver::compare(*angeboten, *laufend) <= 0) return std::optional<Angebot>{};

    const Manifest::Eintrag* gewaehlt = nullptr;
    std::string plattform;
    if (manifest.hat_plattformen) {
        // The build's keys form the outer loop, so preference follows plattformen, not manifest
        // order: with entries "linux-x86_64" and "linux-x86_64-app", the "-app" entry is chosen.
        for (const auto& key : plattformen) {
            for (const auto& [name, eintrag] : manifest.eintraege) {
                if (name == key) {
                    gewaehlt = &eintrag;
                    plattform = key;
                    break;
                }
            }
            if (gewaehlt) break;
        }
    } else if (!manifest.eintraege.empty() && !plattformen.empty()) {
        gewaehlt = &manifest.eintraege.front().second;
        plattform = plattformen.front();
    }
    if (!gewaehlt) return mv::error("no entry for this build");

    Angebot a;
    a.version = manifest.version;
    a.notizen = manifest.notizen;
    a.veroeffentlicht = manifest.veroeffentlicht;
    // The key, installed folder and program stay empty here.
    a.aktuelle_version = std::string(aktuelle_version);
    a.plattform = std::move(plattform);
    a.url = gewaehlt->url;
    a.signatur = gewaehlt->signatur;
    return std::optional<Angebot>(std::move(a));
}

}  // namespace morvane
