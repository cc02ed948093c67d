/*
 * Encodes and decodes the line protocol between the shell and the update helper. Settings and
 * offers go out through einstellungen_json and angebot_json and come back through
 * einstellungen_lesen and angebot_lesen; every incoming line passes zeile_lesen's length, depth
 * and object checks, and every outgoing one is written by nachricht_zeile. The helper's final
 * message is built by erfolg_zeile or fehler_zeile and read by ergebnis_lesen, and its single
 * request for the elevated swap goes through administrator_zeile and administrator_anfrage.
 */
#include "aktualisierung/protokoll.hpp"

#include "mv/channel_limits.hpp"

namespace morvane {

namespace {

// A member that must be a string.
mv::Result<std::string> text(const ProtokollJson& j, const char* name) {
    auto it = j.find(name);
    // A present null or number is reported as missing too, the same as an absent member.
    if (it == j.end() || !it->is_string()) return mv::error(std::string("missing ") + name);
    return it->get<std::string>();
}

// A member that is a string or absent (null).
mv::Result<std::optional<std::string>> vielleicht(const ProtokollJson& j, const char* name) {
    auto it = j.find(name);
    // Absent and null both give an empty value, matching vielleicht_json, which writes an empty
    // optional as null, so an offer survives the round trip.
    if (it == j.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return mv::error(std::string("malformed ") + name);
    return std::optional<std::string>(it->get<std::string>());
}

ProtokollJson vielleicht_json(const std::optional<std::string>& v) { return v ? ProtokollJson(*v) : ProtokollJson(); }

}  // namespace

std::string nachricht_zeile(const ProtokollJson& j) {
    // Escaping every non-ASCII character would triple Cyrillic notes and
    // make an emoji twelve bytes, so that a manifest within its own bound
    // could give a line beyond the protocol's.
    return j.dump(-1, ' ', false, ProtokollJson::error_handler_t::replace) + "\n";
}

ProtokollJson einstellungen_json(const UpdaterEinstellungen& e) {
    return {{"key", e.oeffentlicher_schluessel}, {"folder", e.installierter_ordner},
            {"version", e.aktuelle_version},     {"platforms", e.plattformen},
            {"timeout", e.zeitlimit.count()},    {"program", e.programm}};
}

mv::Result<UpdaterEinstellungen> einstellungen_lesen(const ProtokollJson& j) {
    if (!j.is_object()) return mv::error("settings are not an object");
    UpdaterEinstellungen e;
    auto key = text(j, "key");
    auto folder = text(j, "folder");
    auto version = text(j, "version");
    auto program = text(j, "program");
    // All four are read first, so the error names none of them.
    if (!key || !folder || !version || !program) return mv::error("incomplete settings");
    e.oeffentlicher_schluessel = *key;
    e.installierter_ordner = *folder;
    e.aktuelle_version = *version;
    e.programm = *program;
    auto platforms = j.find("platforms");
    // An empty array is accepted; a single non-string element rejects the whole settings.
    if (platforms == j.end() || !platforms->is_array()) return mv::error("missing platforms");
    for (const auto& p : *platforms) {
        if (!p.is_string()) return mv::error("malformed platforms");
        e.plattformen.push_back(p.get<std::string>());
    }
    auto timeout = j.find("timeout");
    // Only an integer from 1 to 3600 seconds passes: 3600 is accepted, while 0, 3601, 2.5 or "60"
    // fail.
    if (timeout == j.end() || !timeout->is_number_integer() || timeout->get<long long>() <= 0 ||
        timeout->get<long long>() > 3600)
        return mv::error("malformed timeout");
    e.zeitlimit = std::chrono::seconds(timeout->get<long long>());
    return e;
}

ProtokollJson angebot_json(const Angebot& a) {
    return {{"version", a.version},
            {"notes", vielleicht_json(a.notizen)},
            {"pub_date", vielleicht_json(a.veroeffentlicht)},
            {"current", a.aktuelle_version},
            {"platform", a.plattform},
            {"url", a.url},
            {"signature", a.signatur},
            {"key", a.oeffentlicher_schluessel},
            {"folder", a.installierter_ordner},
            {"program", a.programm}};
}

mv::Result<Angebot> angebot_lesen(const ProtokollJson& j) {
    if (!j.is_object()) return mv::error("the offer is not an object");
    Angebot a;
    struct Feld {
        const char* name;
        std::string* ziel;
    };
    // Each field pairs a member name with its target string, so the first missing one ends the
    // read, e.g. "the offer: missing url".
    for (const Feld& f : {Feld{"version", &a.version}, Feld{"current", &a.aktuelle_version},
                          Feld{"platform", &a.plattform}, Feld{"url", &a.url}, Feld{"signature", &a.signatur},
                          Feld{"key", &a.oeffentlicher_schluessel}, Feld{"folder", &a.installierter_ordner},
                          Feld{"program", &a.programm}}) {
        auto v = text(j, f.name);
        if (!v) return mv::error("the offer: " + v.error());
        *f.ziel = std::move(*v);
    }
    auto notes = vielleicht(j, "notes");
    auto date = vielleicht(j, "pub_date");
    if (!notes || !date) return mv::error("the offer: malformed notes or date");
    a.notizen = std::move(*notes);
    a.veroeffentlicht = std::move(*date);
    return a;
}

mv::Result<ProtokollJson> zeile_lesen(std::string_view z) {
    if (z.size() > protokoll_hoechstlaenge) return mv::error("the message is too long");
    // Deeper nesting than any message has is refused before it is parsed.
    if (!mv::json_depth_within(z, 8)) return mv::error("the message is no JSON object");
    ProtokollJson j = ProtokollJson::parse(z, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return mv::error("the message is no JSON object");
    return j;
}

// With the default argument the line carries "result": null.
std::string erfolg_zeile(const ProtokollJson& inhalt) { return nachricht_zeile({{"ok", true}, {"result", inhalt}}); }

std::string fehler_zeile(const std::string& text) { return nachricht_zeile({{"ok", false}, {"error", text}}); }

std::string administrator_zeile(const AdministratorAnfrage& a) {
    return nachricht_zeile(
        {{"administrator", {{"archive", a.archiv}, {"signature", a.signatur}, {"installed", a.installiert}}}});
}

// No request and a malformed one both give nullopt, so the caller cannot tell them apart.
std::optional<AdministratorAnfrage> administrator_anfrage(const ProtokollJson& nachricht) {
    auto it = nachricht.find("administrator");
    if (it == nachricht.end() || !it->is_object()) return std::nullopt;
    auto a = text(*it, "archive");
    auto s = text(*it, "signature");
    auto i = text(*it, "installed");
    if (!a || !s || !i) return std::nullopt;
    return AdministratorAnfrage{*a, *s, *i};
}

mv::Result<ProtokollJson> ergebnis_lesen(const ProtokollJson& nachricht) {
    auto ok = nachricht.find("ok");
    if (ok == nachricht.end() || !ok->is_boolean()) return mv::error("the update helper gave no result");
    if (ok->get<bool>()) {
        auto result = nachricht.find("result");
        // Success without "result" yields null content, still a success.
        return result == nachricht.end() ? ProtokollJson() : *result;
    }
    auto text_ = text(nachricht, "error");
    // A failure without a string "error", e.g. {"ok":false}, reads as "the update helper failed".
    return mv::error(text_ ? *text_ : std::string("the update helper failed"));
}

}  // namespace morvane
