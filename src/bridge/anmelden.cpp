#include "bridge/anmelden.hpp"

#include "anmeldung/sitzung.hpp"
#include "bridge/wartend.hpp"
#include "fenster/anmeldefenster.hpp"
#include "mv/build_settings.hpp"
#include "mv/oneshot.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

namespace bs = mv::build_settings;

bool ist_ruecksprung(std::string_view text) {
    if (!text.starts_with(ruecksprung_adresse)) return false;
    if (text.size() == ruecksprung_adresse.size()) return true;
    const char next = text[ruecksprung_adresse.size()];
    return next == '?' || next == '#';
}

bool ist_anmelde_url(const mv::url::Url& url, std::string_view web_app_basis, std::string_view client_id) {
    std::string verglichen = std::string(url.scheme()) + "://" + std::string(url.host().value_or("")) +
                             std::string(url.path());
    if (verglichen != std::string(web_app_basis) + "/oauth/auth") return false;
    if (url.port()) return false;
    for (const auto& [name, value] : mv::url::parse_form_urlencoded(url.query().value_or("")))
        if (name == "client_id" && value == client_id) return true;
    return false;
}

void deep_link_ereignis(mv::App& app, std::string_view payload) {
    mv::Json links = mv::Json::parse(payload, nullptr, false);
    if (links.is_discarded() || !links.is_array()) return;
    std::vector<std::string> urls;
    urls.reserve(links.size());
    for (const auto& link : links) {
        if (!link.is_string()) return;
        auto parsed = mv::url::parse(link.get_ref<const std::string&>());
        if (!parsed) return;
        urls.push_back(parsed->href());
    }
    for (const auto& url : urls) {
        // A callback link that a running system sign-in takes is its answer
        // and goes nowhere else.
        if (ruecksprung_anbieten(url)) continue;
        deep_link_empfangen(app, url);
    }
}

void deep_link_empfangen(mv::App& app, const std::string& url) {
    if (ist_ruecksprung(url)) {
        rueckruf_einreihen(app, app.state<Wartend>(), url);
        return;
    }
    if (std::string_view(url).starts_with(abmelde_praefix)) zeige_hauptfenster(app);
}

std::optional<std::string> ruecksprung_merken(mv::App& app, std::string url) {
    if (!ist_ruecksprung(url)) return std::nullopt;
    ruecksprung_merken(app.state<Wartend>(), url);
    return url;
}

namespace {

AnmeldeAntwortWert fehler(std::string text) { return {std::move(text), nullptr}; }
AnmeldeAntwortWert wert(mv::Json value) { return {std::nullopt, std::move(value)}; }

AnmeldeAntwortWert im_fenster(mv::App& app, const std::string& fenster, const mv::url::Url& url) {
    // A running system session ends; nothing waits for that here.
    app.post([] { (void)sitzung_abbrechen(); });
    auto ende = anmeldefenster_oeffnen(app, fenster, url);
    if (!ende) return fehler("window");
    zeige_hauptfenster(app);
    if (!*ende) return wert(nullptr);
    std::string adresse = std::move(**ende);
    if (!std::string_view(adresse).starts_with(ruecksprung_adresse)) return wert(std::move(adresse));
    auto gemerkt = ruecksprung_merken(app, std::move(adresse));
    return gemerkt ? wert(std::move(*gemerkt)) : wert(nullptr);
}

AnmeldeAntwortWert im_browser(mv::App& app, const std::string& fenster, const mv::url::Url& url) {
    if (auto open = app.window(anmeldefenster_label)) (void)open->close();
    if (!app.window(fenster)) return fehler("window");
    auto [sender, empfaenger] = mv::oneshot::channel<SitzungsErgebnis>();
    app.post([&app, address = url.href(), fenster, sender = std::move(sender)]() mutable {
        sitzung_starten(app, address, ruecksprung_schema(), fenster, std::move(sender));
    });
    auto ergebnis = empfaenger.wait();
    zeige_hauptfenster(app);
    if (!ergebnis) return fehler("auth session");
    switch (ergebnis->art) {
    case SitzungsErgebnis::Art::Abgebrochen:
        return wert(nullptr);
    case SitzungsErgebnis::Art::Fehlgeschlagen:
        return fehler("auth session");
    case SitzungsErgebnis::Art::Rueckruf:
        break;
    }
    auto gemerkt = ruecksprung_merken(app, std::move(ergebnis->url));
    if (!gemerkt) return fehler("redirect");
    return wert(std::move(*gemerkt));
}

}  // namespace

AnmeldeAntwortWert open_auth(mv::App& app, const std::string& fenster, const std::string& url,
                             const std::optional<std::string>& via) {
    auto parsed = mv::url::parse(url);
    if (!parsed) return fehler("invalid url");
    if (!ist_anmelde_url(*parsed, bs::web_app_base_url, bs::client_id)) return fehler("not an auth url");
    if (via && *via == "fenster") return im_fenster(app, fenster, *parsed);
    return im_browser(app, fenster, *parsed);
}

bool cancel_auth(mv::App& app) {
    bool beendet = false;
    if (auto open = app.window(anmeldefenster_label)) beendet = open->close().has_value();
    auto [sender, empfaenger] = mv::oneshot::channel<bool>();
    app.post([sender = std::move(sender)]() mutable { abbruch_auf_hauptthread(std::move(sender)); });
    if (auto lief = empfaenger.wait(); lief && *lief) beendet = true;
    return beendet;
}

}  // namespace morvane
