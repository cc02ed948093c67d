#include "fenster/anmeldefenster.hpp"

#include <utility>

#include "bridge/anmelden.hpp"
#include "mv/build_settings.hpp"
#include "sprache/sprache.hpp"

namespace morvane {

namespace {

// The slot of the window now labelled "anmeldung"; main thread only.
std::shared_ptr<AnmeldeAntwort>& offene_antwort() {
    static std::shared_ptr<AnmeldeAntwort> offen;
    return offen;
}

using Gebaut = mv::oneshot::Sender<bool>;

void bauen(mv::App& app, const std::string& aufrufer, const std::string& url, AnmeldeAntwort::Sender sender,
           Gebaut gebaut) {
    auto antwort = std::make_shared<AnmeldeAntwort>(std::move(sender));
    // A window that cannot be made the caller's child is not built at all.
    if (!app.window(aufrufer)) return std::move(gebaut).send(false);

    mv::WindowBuilder b;
    b.label = anmeldefenster_label;
    b.external_url = url;
    b.title = anmeldefenster_titel(app);
    b.width = 480;
    b.height = 720;
    b.min_width = 380;
    b.min_height = 520;
    b.parent = aufrufer;
    b.ephemeral = true;
    b.native_drag_drop = false;
    b.on_navigation = [antwort](mv::App& a, const std::string& address) {
        return anmeldefenster_navigation(a, antwort, address);
    };
    auto window = app.build_window(std::move(b));
    if (!window) return std::move(gebaut).send(false);
    offene_antwort() = std::move(antwort);
    (void)window->set_focus();
    std::move(gebaut).send(true);
}

}  // namespace

bool AnmeldeAntwort::wartet() {
    std::lock_guard lock(mutex_);
    return sender_.has_value();
}

bool AnmeldeAntwort::liefern(std::optional<std::string> wert) {
    std::lock_guard lock(mutex_);
    if (!sender_) return false;
    std::move(*sender_).send(std::move(wert));
    sender_.reset();
    return true;
}

Anmeldeschritt anmeldeschritt(const mv::url::Url& address, std::string_view web_app_basis) {
    if (std::string_view(address.href()).starts_with(mv::build_settings::redirect_uri)) return Anmeldeschritt::Liefern;
    auto basis = mv::url::parse(web_app_basis);
    if (basis && address.origin().same_origin(basis->origin())) {
        return address.path().starts_with("/oauth/") ? Anmeldeschritt::Erlauben : Anmeldeschritt::Liefern;
    }
    if (address.scheme() == "about") return Anmeldeschritt::Erlauben;
    return Anmeldeschritt::Verweigern;
}

bool anmeldefenster_navigation(mv::App& app, const std::shared_ptr<AnmeldeAntwort>& antwort,
                               const std::string& url) {
    auto parsed = mv::url::parse(url);
    // The engine reports only addresses it could parse; one that does not
    // parse here is left to it, as for every window.
    if (!parsed) return true;
    switch (anmeldeschritt(*parsed, mv::build_settings::web_app_base_url)) {
    case Anmeldeschritt::Erlauben:
        return true;
    case Anmeldeschritt::Verweigern:
        return false;
    case Anmeldeschritt::Liefern:
        break;
    }
    // A callback is remembered as answered here, in the same turn of the
    // main loop, so that the same link handed over right after it is not
    // queued for the page as well.
    if (antwort->liefern(parsed->href())) (void)ruecksprung_merken(app, parsed->href());
    // Also after a delivery that found the slot empty: the window goes. The
    // close names this window by its slot, because a newer sign-in may have
    // taken the label by the time it runs.
    app.post([&app, fuer = std::weak_ptr(antwort)] { anmeldefenster_schliessen(app, fuer); });
    return false;
}

void anmeldefenster_geschlossen(mv::App&, const mv::WindowEvent& event) {
    if (event.kind != mv::WindowEventKind::Destroyed || event.label != anmeldefenster_label) return;
    if (auto offen = std::exchange(offene_antwort(), nullptr)) (void)offen->liefern(std::nullopt);
}

void anmeldefenster_schliessen(mv::App& app, const std::weak_ptr<AnmeldeAntwort>& antwort) {
    // Only the window this slot belongs to: once it has gone, the label may
    // name a newer sign-in window, whose sign-in still waits.
    if (antwort.lock() != offene_antwort()) return;
    // The sign-in has its answer by now; what is left is the window, which
    // goes even while a modal dialog holds the grab.
    if (auto window = app.window(anmeldefenster_label)) (void)window->destroy();
}

bool anmeldefenster_beenden(mv::App& app) {
    auto window = app.window(anmeldefenster_label);
    if (!window) return false;
    const auto& offen = offene_antwort();
    const bool wartete = offen && offen->wartet();
    (void)window->destroy();
    // The destroyed event has run by now and answered the waiting
    // open_auth; a window that is still there ended nothing.
    return wartete && !app.window(anmeldefenster_label);
}

mv::Result<std::optional<std::string>> anmeldefenster_oeffnen(mv::App& app, const std::string& aufrufer,
                                                              const mv::url::Url& url) {
    auto [sender, empfaenger] = mv::oneshot::channel<std::optional<std::string>>();
    auto [gebaut, gebaut_empfaenger] = mv::oneshot::channel<bool>();
    app.post([&app, aufrufer, address = url.href(), sender = std::move(sender), gebaut = std::move(gebaut)]() mutable {
        // The running sign-in window goes at once, and its open_auth answers
        // null before the new window takes the label: a close request could
        // be handled turns later, or dropped unseen while a modal dialog
        // holds the grab, and both sign-ins would wait for ever. A window
        // that cannot be destroyed keeps the label; the build then fails and
        // this sign-in answers "window".
        if (auto open = app.window(anmeldefenster_label)) (void)open->destroy();
        bauen(app, aufrufer, address, std::move(sender), std::move(gebaut));
    });
    auto built = gebaut_empfaenger.wait();
    if (!built) return std::optional<std::string>();
    if (!*built) return mv::error("window");
    auto ergebnis = empfaenger.wait();
    if (!ergebnis) return std::optional<std::string>();
    return std::move(*ergebnis);
}

std::string anmeldefenster_titel(mv::App& app) { return std::string(text_holen(app, TextSchluessel::AnmeldungTitel)); }

}  // namespace morvane
