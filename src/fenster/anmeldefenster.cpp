#include "fenster/anmeldefenster.hpp"

#include "bridge/anmelden.hpp"
#include "mv/build_settings.hpp"
#include "sprache/sprache.hpp"

namespace morvane {

namespace {

// The sign-in window's part of the main thread's state.
struct Zustand {
    // The slot of the window now labelled "anmeldung".
    std::shared_ptr<AnmeldeAntwort> offen;
    // An opening that waits until the closing sign-in window is gone: the
    // desktop closes a window a little later, and until then its label is
    // taken. It stays here until it runs, so that ending the sign-in can
    // still drop it in every turn before.
    std::optional<mv::Task> nach_dem_schliessen;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

using Gebaut = mv::oneshot::Sender<bool>;

// Runs the opening that waited for the old window, unless it was dropped
// meanwhile or the label is taken again (then it waits for that window).
void wartendes_oeffnen(mv::App& app) {
    Zustand& z = zustand();
    if (!z.nach_dem_schliessen || app.window(anmeldefenster_label)) return;
    mv::Task oeffnen = std::move(*z.nach_dem_schliessen);
    z.nach_dem_schliessen.reset();
    oeffnen();
}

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
        return anmeldefenster_navigation(a, *antwort, address);
    };
    auto window = app.build_window(std::move(b));
    if (!window) return std::move(gebaut).send(false);
    zustand().offen = std::move(antwort);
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

bool anmeldefenster_navigation(mv::App& app, AnmeldeAntwort& antwort, const std::string& url) {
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
    if (antwort.liefern(parsed->href())) (void)ruecksprung_merken(app, parsed->href());
    // Also after a delivery that found the slot empty: the window goes.
    app.post([&app] { anmeldefenster_schliessen(app); });
    return false;
}

void anmeldefenster_geschlossen(mv::App& app, const mv::WindowEvent& event) {
    if (event.kind != mv::WindowEventKind::Destroyed || event.label != anmeldefenster_label) return;
    Zustand& z = zustand();
    if (z.offen) {
        (void)z.offen->liefern(std::nullopt);
        z.offen.reset();
    }
    if (z.nach_dem_schliessen) app.post([&app] { wartendes_oeffnen(app); });
}

void anmeldefenster_schliessen(mv::App& app) {
    // The sign-in has its answer by now; what is left is the window, which
    // goes even while a modal dialog holds the grab.
    if (auto window = app.window(anmeldefenster_label)) (void)window->destroy();
}

bool anmeldefenster_beenden(mv::App& app) {
    Zustand& z = zustand();
    bool beendet = false;
    if (z.nach_dem_schliessen) {
        // Dropping the opening closes its channels: its open_auth answers null.
        z.nach_dem_schliessen.reset();
        beendet = true;
    }
    if (auto window = app.window(anmeldefenster_label)) {
        const bool wartete = z.offen && z.offen->wartet();
        (void)window->destroy();
        // The destroyed event has run by now and answered the waiting
        // open_auth; a window that is still there ended nothing.
        if (wartete && !app.window(anmeldefenster_label)) beendet = true;
    }
    return beendet;
}

mv::Result<std::optional<std::string>> anmeldefenster_oeffnen(mv::App& app, const std::string& aufrufer,
                                                              const mv::url::Url& url) {
    auto [sender, empfaenger] = mv::oneshot::channel<std::optional<std::string>>();
    auto [gebaut, gebaut_empfaenger] = mv::oneshot::channel<bool>();
    app.post([&app, aufrufer, address = url.href(), sender = std::move(sender), gebaut = std::move(gebaut)]() mutable {
        mv::Task oeffnen = [&app, aufrufer, address, sender = std::move(sender), gebaut = std::move(gebaut)]() mutable {
            bauen(app, aufrufer, address, std::move(sender), std::move(gebaut));
        };
        Zustand& z = zustand();
        if (auto open = app.window(anmeldefenster_label)) {
            // A close that fails leaves the label taken; the build below then
            // fails and this sign-in answers "window".
            if (open->close() && app.window(anmeldefenster_label)) {
                // A newer sign-in replaces one that is still waiting to open;
                // dropping it closes its channels, and it ends with nothing.
                z.nach_dem_schliessen = std::move(oeffnen);
                return;
            }
        }
        oeffnen();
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
