#include "bridge/anmelden.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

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

namespace {

// What one link asks of the main window once it is handed on.
struct Folge {
    bool zeigen = false;
    bool anstossen = false;
};

// One link: the running system sign-in gets the first look at it; a
// callback it takes is its answer, goes nowhere else and is remembered as
// answered at once, before the next link is looked at.
Folge link_einordnen(mv::App& app, const std::string& url) {
    if (ruecksprung_anbieten(url)) {
        (void)ruecksprung_merken(app, url);
        return {};
    }
    if (ist_ruecksprung(url)) {
        if (!rueckruf_einreihen(app.state<Wartend>(), url)) return {};
        return {true, true};
    }
    if (std::string_view(url).starts_with(abmelde_praefix)) return {true, false};
    return {};
}

void folgen(mv::App& app, Folge folge) {
    if (folge.zeigen) zeige_hauptfenster(app);
    if (folge.anstossen) anstossen(app, "auth");
}

// The links of one payload: first each is checked and its serialisation
// kept, then they are handed on in order.
struct LinkStapel {
    mv::SharedJson payload;
    std::vector<std::string> links;  // the serialisations of those checked
    std::size_t weitergegeben = 0;
    Folge folge;
};

// The links of the hand-overs wait here while they are handed on, a slice
// per turn of the main loop. Main thread only.
struct Linkeingang {
    std::deque<LinkStapel> stapel;
    // A turn of the main loop is already asked for.
    bool angestossen = false;
};

// From this many links on, a payload done with is let go on a worker, and
// the memory it held goes back to the system: freeing each of its texts
// costs the main loop as much as a slice.
constexpr std::size_t grosser_stapel = 1024;

Linkeingang& linkeingang(mv::App& app) {
    if (auto* eingang = app.find_state<Linkeingang>()) return *eingang;
    app.manage(std::make_shared<Linkeingang>());
    return app.state<Linkeingang>();
}

void stapel_loslassen(mv::App& app, LinkStapel stapel) {
    if (stapel.payload->size() < grosser_stapel) return;
    app.let_go_large(std::move(stapel));
}

// One turn: checks or hands on at most links_je_durchgang links of the
// oldest payloads, and asks for another turn while any are left.
void linkeingang_weiter(mv::App& app) {
    Linkeingang& eingang = linkeingang(app);
    eingang.angestossen = false;
    std::size_t arbeit = 0;
    while (!eingang.stapel.empty() && arbeit < links_je_durchgang) {
        LinkStapel& stapel = eingang.stapel.front();
        const auto& payload = stapel.payload->get_ref<const mv::Json::array_t&>();
        bool verworfen = false;
        while (stapel.links.size() < payload.size() && arbeit < links_je_durchgang) {
            ++arbeit;
            auto parsed = mv::url::parse(payload[stapel.links.size()].get_ref<const std::string&>());
            if (!parsed) {
                verworfen = true;
                break;
            }
            stapel.links.push_back(parsed->href());
        }
        while (!verworfen && stapel.links.size() == payload.size() && stapel.weitergegeben < payload.size() &&
               arbeit < links_je_durchgang) {
            ++arbeit;
            Folge folge = link_einordnen(app, stapel.links[stapel.weitergegeben++]);
            stapel.folge.zeigen |= folge.zeigen;
            stapel.folge.anstossen |= folge.anstossen;
        }
        const bool fertig = stapel.weitergegeben == payload.size();
        if (!verworfen && !fertig) break;
        const Folge folge = verworfen ? Folge{} : stapel.folge;
        LinkStapel erledigt = std::move(stapel);
        eingang.stapel.pop_front();
        stapel_loslassen(app, std::move(erledigt));
        // The page pulls once everything of the payload is queued.
        folgen(app, folge);
    }
    if (!eingang.stapel.empty() && !eingang.angestossen) {
        eingang.angestossen = true;
        app.post([&app] { linkeingang_weiter(app); });
    }
}

}  // namespace

void deep_link_ereignis(mv::App& app, const mv::SharedJson& payload) {
    if (!payload || !payload->is_array() || payload->empty()) return;
    for (const auto& link : *payload)
        if (!link.is_string() || link.get_ref<const std::string&>().size() > link_grenze) return;
    Linkeingang& eingang = linkeingang(app);
    LinkStapel stapel;
    stapel.payload = payload;
    stapel.links.reserve(payload->size());
    eingang.stapel.push_back(std::move(stapel));
    // A payload that waits behind others, or that a turn is already asked
    // for, is taken up by that turn; else the first slice goes now.
    if (eingang.stapel.size() == 1 && !eingang.angestossen) linkeingang_weiter(app);
}

namespace {

// The room one hand-over's links take, given back when it goes.
class Belegung {
public:
    Belegung(std::shared_ptr<std::atomic<std::size_t>> raum, std::size_t bytes) : raum_(std::move(raum)), bytes_(bytes) {}
    Belegung(const Belegung&) = delete;
    Belegung& operator=(const Belegung&) = delete;
    ~Belegung() { raum_->fetch_sub(bytes_); }

private:
    std::shared_ptr<std::atomic<std::size_t>> raum_;
    std::size_t bytes_;
};

}  // namespace

std::function<mv::LinkAdmission(const std::vector<std::string>&)> linkannahme() {
    // The room is shared by the admission and every hold it gave out, so a
    // hold let go after the application ended still finds it.
    auto belegt = std::make_shared<std::atomic<std::size_t>>(0);
    return [belegt](const std::vector<std::string>& links) -> mv::LinkAdmission {
        std::size_t bytes = 0;
        for (const auto& link : links) {
            if (link.size() > link_grenze) return {mv::LinkRefusal::LinkTooLong, nullptr};
            bytes += link.size();
        }
        std::size_t vorher = belegt->load();
        do {
            if (bytes > wartende_links_grenze - vorher) return {mv::LinkRefusal::TooManyWaiting, nullptr};
        } while (!belegt->compare_exchange_weak(vorher, vorher + bytes));
        return {std::nullopt, std::make_shared<const Belegung>(belegt, bytes)};
    };
}

void deep_link_empfangen(mv::App& app, const std::string& url) { folgen(app, link_einordnen(app, url)); }

std::optional<std::string> ruecksprung_merken(mv::App& app, std::string url) {
    if (!ist_ruecksprung(url)) return std::nullopt;
    beantworteten_ruecksprung_eintragen(app.state<Wartend>(), url);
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
    // The window remembered a callback as answered when it delivered it.
    return ist_ruecksprung(adresse) ? wert(std::move(adresse)) : wert(nullptr);
}

AnmeldeAntwortWert im_browser(mv::App& app, const std::string& fenster, const mv::url::Url& url) {
    // A sign-in in the window ends; the session below is started after it
    // on the same thread.
    app.post([&app] { (void)anmeldefenster_beenden(app); });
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
    // A callback was remembered as answered where the session took it.
    if (!ist_ruecksprung(ergebnis->url)) return fehler("redirect");
    return wert(std::move(ergebnis->url));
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
    // Both end on the main thread, in one turn: the window first, where the
    // answer can tell whether a sign-in really ended; then the system
    // session.
    auto [im_fenster, fenster_ende] = mv::oneshot::channel<bool>();
    auto [sender, empfaenger] = mv::oneshot::channel<bool>();
    app.post([&app, im_fenster = std::move(im_fenster), sender = std::move(sender)]() mutable {
        std::move(im_fenster).send(anmeldefenster_beenden(app));
        abbruch_auf_hauptthread(std::move(sender));
    });
    const auto fenster = fenster_ende.wait();
    const auto lief = empfaenger.wait();
    return (fenster && *fenster) || (lief && *lief);
}

}  // namespace morvane
