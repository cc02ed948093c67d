/*
 * Runs one update check from start to restart, on a thread it may block for the network, each
 * dialog and the install. `pruefen` takes the shared `pruefung_laeuft` flag through
 * `Pruefungsrecht`, asks the updater for an offer, and retries on failure when the user agrees. A
 * non-interactive check skips a version the user declined before. It then offers the update,
 * installs it with retries and hands over to `neu_starten`. Each outcome goes to the optional
 * `Antwortkanal` at most once. `check_for_updates` wraps a page responder in such a channel and
 * runs the flow on a detached thread.
 */
#include "aktualisierung/pruefung.hpp"

#include <future>
#include <thread>

#include "aktualisierung/anzeige.hpp"
#include "aktualisierung/helferprozess.hpp"
#include "aktualisierung/installation.hpp"
#include "aktualisierung/tausch.hpp"
#include "mv/build_settings.hpp"
#include "mv/detached_thread.hpp"
#include "mv/url.hpp"

namespace morvane {

namespace {

constexpr std::string_view produkt = mv::build_settings::product_name;
constexpr std::string_view laufende_version = mv::build_settings::version;

// Holds `pruefung_laeuft` for one check and lets it go on every return but
// the restart.
class Pruefungsrecht {
public:
    explicit Pruefungsrecht(std::atomic<bool>& flag) : flag_(flag) {}
    // Runs on every return from `pruefen` after the flag was taken, so an early return never
    // leaves later checks answered "busy" for good.
    ~Pruefungsrecht() {
        if (!behalten_) flag_.store(false);
    }
    void behalten() { behalten_ = true; }

private:
    std::atomic<bool>& flag_;
    bool behalten_ = false;
};

// Resetting after the send is what limits `pruefen` to one reply: later calls find the optional
// empty and return at once.
void antworten(std::optional<Antwortkanal>& antwort, PruefErgebnis ergebnis) {
    if (!antwort) return;
    antwort->senden(ergebnis);
    antwort.reset();
}

std::string text(mv::App& app, UpdateText key, const Platzhalterwerte& werte = {}) {
    const auto& z = app.state<Aktualisierung>();
    // Without a text function every dialog text is empty; `pruefen` refuses to run in that case.
    return z.text ? z.text(key, werte) : std::string();
}

}  // namespace

std::string_view ergebnis_wort(PruefErgebnis ergebnis) {
    switch (ergebnis) {
    case PruefErgebnis::Keins: return "none";
    case PruefErgebnis::Spaeter: return "later";
    case PruefErgebnis::Installation: return "installing";
    case PruefErgebnis::Fehler: return "error";
    case PruefErgebnis::Beschaeftigt: return "busy";
    case PruefErgebnis::NichtVerfuegbar: return "unavailable";
    }
    // Reached only for a value outside the enumerators, which is then reported as "error".
    return "error";
}

Antwortkanal::~Antwortkanal() {
    // A channel dropped while still holding its receiver answers "error", so the page never waits
    // forever.
    if (empfaenger_) senden(PruefErgebnis::Fehler);
}

void Antwortkanal::senden(PruefErgebnis ergebnis) {
    if (!empfaenger_) return;
    // The receiver is moved out of the member before it runs; this is how a send uses the channel
    // up.
    auto empfaenger = std::move(empfaenger_);
    empfaenger(ergebnis);
}

void aktualisierung_einrichten(mv::App& app, std::shared_ptr<Aktualisierung> zustand) {
    app.manage(std::move(zustand));
}

std::optional<std::string> update_adresse_fuer(std::string_view basis) {
    // The manifest path is appended as plain text and the whole string is parsed; anything that
    // does not parse gives nothing, which `pruefen` treats as "unavailable".
    auto url = mv::url::parse(std::string(basis) + std::string(manifest_pfad));
    if (!url) return std::nullopt;
    return url->href();
}

std::optional<std::string> update_adresse() { return update_adresse_fuer(mv::build_settings::web_app_base_url); }

std::optional<std::string> anwendungsordner(const std::optional<std::string>& programmpfad) {
    if (!programmpfad) return std::nullopt;
    std::filesystem::path ordner = std::filesystem::path(*programmpfad).parent_path();
    // The appended slash lets the marker match only a whole trailing folder name: a folder ending
    // in "/lib/morvane" matches, one ending in "/lib/morvane-dev" does not.
    std::string mit_strich = ordner.string() + "/";
    if (mit_strich.size() < anwendungsordner_marker.size() ||
        mit_strich.compare(mit_strich.size() - anwendungsordner_marker.size(), anwendungsordner_marker.size(),
                           anwendungsordner_marker) != 0)
        return std::nullopt;
    return ordner.string();
}

std::shared_ptr<Aktualisierer> updater_bauen(mv::App& app, std::string_view oeffentlicher_schluessel) {
    UpdaterEinstellungen e;
    e.oeffentlicher_schluessel = std::string(oeffentlicher_schluessel);
    // Empty for a program outside the installed layout; `programm` then stays empty as well.
    e.installierter_ordner = anwendungsordner(app.executable_path()).value_or("");
    // The program lies directly in its installed folder.
    if (!e.installierter_ordner.empty())
        e.programm = std::filesystem::path(*app.executable_path()).filename().string();
    e.aktuelle_version = std::string(laufende_version);
    e.plattformen = plattform_schluessel();
    const std::filesystem::path helfer = std::filesystem::path(e.installierter_ordner) / tauschhelfer_name;
    // The lambda keeps a reference to `app`, so the application must outlive the updater that
    // holds it.
    AdministratorTausch administrator = [&app, helfer, programm = e.programm](const AdministratorAnfrage& a) {
        return app.swap_as_administrator(helfer, tausch_argumente(a.archiv, a.signatur, a.installiert, programm));
    };
    // Found now, while the program's own path still names this version.
    return std::make_shared<HelferAktualisierer>(updater_programm(app.executable_path()), std::move(e),
                                                 std::move(administrator));
}

namespace {

// The update's dialogs belong to the main window, whoever started the check.
std::optional<std::string> dialog_zeigen(mv::App& app, mv::MessageDialog dialog) {
    dialog.parent = "main";
    return app.message_dialog(dialog);
}

}  // namespace

bool frage(mv::App& app, mv::MessageKind art, const std::string& titel, const std::string& text,
           const std::string& ok, const std::string& abbrechen) {
    auto gedrueckt = dialog_zeigen(app, mv::MessageDialog{art, titel, text, ok, abbrechen, std::nullopt});
    // A dialog closed without a button gives nothing and counts as declining, like the cancel
    // button.
    return gedrueckt && *gedrueckt == ok;
}

void pruefen(mv::App& app, bool interaktiv, std::optional<Antwortkanal> antwort) {
    Aktualisierung& z = app.state<Aktualisierung>();
    // Without its texts the flow could show only empty dialogs; it then
    // counts as unavailable, like an unusable address.
    if (!z.adresse || !z.text || !z.adresse()) return antworten(antwort, PruefErgebnis::NichtVerfuegbar);
    // `exchange` answers the previous value; true means another check is running. The flag is left
    // alone here because no `Pruefungsrecht` holds it yet.
    if (z.pruefung_laeuft.exchange(true)) return antworten(antwort, PruefErgebnis::Beschaeftigt);
    Pruefungsrecht recht(z.pruefung_laeuft);

    std::optional<Angebot> angebot;
    for (;;) {
        // Formed again on every retry, so a changed base is picked up.
        auto adresse = z.adresse();
        if (!adresse) return antworten(antwort, PruefErgebnis::NichtVerfuegbar);
        // A missing updater is treated like a failed search: it gets the same retry dialog and the
        // same "error".
        auto gefunden = z.aktualisierer ? z.aktualisierer->suchen(*adresse)
                                        : mv::Result<std::optional<Angebot>>(mv::error("no updater"));
        if (gefunden) {
            angebot = std::move(*gefunden);
            break;
        }
        // A non-interactive check fails at once, without a dialog.
        if (interaktiv && frage(app, mv::MessageKind::Warning, text(app, UpdateText::FehlerTitel),
                                text(app, UpdateText::FehlerText), text(app, UpdateText::Erneut),
                                text(app, UpdateText::Abbrechen)))
            continue;
        return antworten(antwort, PruefErgebnis::Fehler);
    }

    // A successful search without an offer means no newer version.
    if (!angebot) {
        if (interaktiv) {
            (void)dialog_zeigen(app, mv::MessageDialog{
                mv::MessageKind::Info, text(app, UpdateText::KeinUpdateTitel),
                text(app, UpdateText::KeinUpdateText, {{"titel", produkt}, {"jetzt", laufende_version}}),
                text(app, UpdateText::Ok), std::nullopt, std::nullopt});
        }
        return antworten(antwort, PruefErgebnis::Keins);
    }

    const std::string v = angebot->version;
    const std::string neu = anzeige_version(v);
    // Only background checks respect a declined version; a check the user started offers it again.
    if (!interaktiv) {
        std::optional<std::string> abgelehnt;
        {
            std::lock_guard lock(z.zuletzt_mutex);
            abgelehnt = z.zuletzt_angeboten;
        }
        // An empty memory never equals a version string, so nothing is skipped before the first
        // decline.
        if (abgelehnt == v) return antworten(antwort, PruefErgebnis::Spaeter);
    }

    const std::string sprache = z.sprachcode ? z.sprachcode() : std::string("en");
    std::string nachricht =
        text(app, UpdateText::AngebotText, {{"titel", produkt}, {"neu", neu}, {"jetzt", laufende_version}}) +
        notizen_anhang(angebot->notizen, sprache);
    if (!frage(app, mv::MessageKind::Info, text(app, UpdateText::AngebotTitel), nachricht,
               text(app, UpdateText::Jetzt), text(app, UpdateText::Spaeter))) {
        {
            std::lock_guard lock(z.zuletzt_mutex);
            // A non-interactive check will now stay silent for this exact version; a newer one is
            // offered again.
            z.zuletzt_angeboten = v;
        }
        return antworten(antwort, PruefErgebnis::Spaeter);
    }
    // The page hears "installing" before the install starts, and any later failure brings no
    // second reply.
    antworten(antwort, PruefErgebnis::Installation);

    for (;;) {
        // Non-null here, because only a present updater can have produced the offer.
        if (z.aktualisierer->installieren(*angebot)) break;
        if (frage(app, mv::MessageKind::Warning, text(app, UpdateText::InstallFehlerTitel),
                  text(app, UpdateText::InstallFehlerText, {{"titel", produkt}, {"neu", neu}}),
                  text(app, UpdateText::Erneut), text(app, UpdateText::Spaeter)))
            continue;
        if (auto main = app.window("main"))
            (void)main->eval("window.__mvUpdateAborted && window.__mvUpdateAborted()");
        // `recht` releases the flag on this return, so a later check may try again.
        return;
    }

    // The process ends in the restart, so the flag stays set: no other
    // check may start against the replaced folder.
    recht.behalten();
    neu_starten(app);
}

void neu_starten(mv::App& app) {
    Aktualisierung& z = app.state<Aktualisierung>();
    // The promise is shared with the posted task, so that task can still set it after the wait
    // below has timed out and this frame is gone.
    auto kanal = std::make_shared<std::promise<bool>>();
    auto ergebnis = kanal->get_future();
    auto abbrechen = z.sitzung_abbrechen;
    // vor_neustart_abbrechen: on the main thread, where the sign-in lives.
    app.post([kanal, abbrechen]() { kanal->set_value(abbrechen ? abbrechen() : false); });
    // The pause follows only a sign-in that was actually cancelled and answered within
    // `neustart_warten` (2000 ms by default). A timeout or a false answer exits at once.
    if (ergebnis.wait_for(z.neustart_warten) == std::future_status::ready && ergebnis.get())
        std::this_thread::sleep_for(z.neustart_pause);
    app.exit(mv::restart_exit_code);
}

void pruefen_mit_antwort(mv::App& app, Antwortkanal antwort) { pruefen(app, true, std::move(antwort)); }

void check_for_updates(mv::App& app, mv::Responder responder) {
    // The responder travels inside the reply channel: the answer goes out
    // when the flow replies, and a channel dropped unanswered says "error".
    auto kanal = std::make_shared<std::optional<Antwortkanal>>(
        Antwortkanal([responder = std::move(responder)](PruefErgebnis e) mutable {
            std::move(responder).resolve(std::string(ergebnis_wort(e)));
        }));
    if (!mv::start_detached([&app, kanal]() mutable {
            // Moving the channel out and resetting the shared optional leaves the thread as its
            // only owner.
            Antwortkanal antwort = std::move(**kanal);
            kanal->reset();
            pruefen_mit_antwort(app, std::move(antwort));
        }))
        kanal->reset();
}

}  // namespace morvane
