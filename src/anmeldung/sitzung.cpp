#include "anmeldung/sitzung.hpp"

#include "mv/build_settings.hpp"
#include "mv/url.hpp"

namespace morvane {

namespace {

using Abschluss = std::function<void(std::optional<std::string>)>;

// The running session. The browser holds no handle the shell could close,
// so the entry is the receiver, the completion handler and the number.
struct Eintrag {
    std::shared_ptr<ErgebnisEmpfaenger> empfaenger;
    Abschluss abschluss;
    std::uint64_t nummer = 0;
    std::string schema;
};

// One cell and one counter per thread; only the main thread's are used. An
// entry still in a cell when its thread ends is released without delivery,
// which closes its reply channel.
thread_local std::optional<Eintrag> laufende_sitzung;
thread_local std::uint64_t sitzungszaehler = 0;

SitzungsErgebnis fehlgeschlagen() { return {SitzungsErgebnis::Art::Fehlgeschlagen, {}}; }

}  // namespace

ErgebnisEmpfaenger::Warter ErgebnisEmpfaenger::nehmen() {
    std::lock_guard lock(mutex_);
    return std::move(warter_);
}

void ergebnis_liefern(ErgebnisEmpfaenger& empfaenger, SitzungsErgebnis ergebnis) {
    auto warter = empfaenger.nehmen();
    if (warter) warter(std::move(ergebnis));
}

std::string ruecksprung_schema() { return "morvane"; }

void sitzung_starten(mv::App& app, const std::string& auth_url, const std::string& schema,
                     const std::string& fenster, Rueckmeldung antwort) {
    auto empfaenger = std::make_shared<ErgebnisEmpfaenger>(
        [antwort = std::move(antwort)](SitzungsErgebnis ergebnis) mutable { std::move(antwort).send(std::move(ergebnis)); });
    if (!app.on_main_thread()) return ergebnis_liefern(*empfaenger, fehlgeschlagen());

    // A running session ends before the new one starts; its caller gets
    // Abgebrochen.
    (void)sitzung_abbrechen();

    if (!app.window(fenster)) return ergebnis_liefern(*empfaenger, fehlgeschlagen());
    auto parsed = mv::url::parse(auth_url);
    if (!parsed) return ergebnis_liefern(*empfaenger, fehlgeschlagen());

    const std::uint64_t nummer = ++sitzungszaehler;
    Abschluss abschluss = [empfaenger, nummer](std::optional<std::string> url) {
        sitzung_beendet(empfaenger, nummer, std::move(url));
    };

    // The browser runs apart from the shell; all the shell learns is whether
    // the desktop took the address.
    if (!app.open_url(parsed->href())) return ergebnis_liefern(*empfaenger, fehlgeschlagen());

    laufende_sitzung = Eintrag{std::move(empfaenger), std::move(abschluss), nummer, schema};
}

void sitzung_beendet(const std::shared_ptr<ErgebnisEmpfaenger>& empfaenger, std::uint64_t nummer,
                     std::optional<std::string> url) {
    SitzungsErgebnis ergebnis = url ? SitzungsErgebnis{SitzungsErgebnis::Art::Rueckruf, std::move(*url)}
                                    : fehlgeschlagen();
    ergebnis_liefern(*empfaenger, std::move(ergebnis));
    // Only this session's own entry leaves the cell; a newer session stays.
    if (laufende_sitzung && laufende_sitzung->nummer == nummer) laufende_sitzung.reset();
}

bool sitzung_abbrechen() {
    std::optional<Eintrag> eintrag = std::move(laufende_sitzung);
    laufende_sitzung.reset();
    if (!eintrag) return false;
    // The browser's page cannot be closed from here; once the session is
    // gone, a callback link from that page goes the ordinary way.
    ergebnis_liefern(*eintrag->empfaenger, {SitzungsErgebnis::Art::Abgebrochen, {}});
    return true;
}

void abbruch_auf_hauptthread(mv::oneshot::Sender<bool> antwort) { std::move(antwort).send(sitzung_abbrechen()); }

bool ruecksprung_anbieten(const std::string& url) {
    if (!laufende_sitzung) return false;
    const std::string_view rueckruf = mv::build_settings::redirect_uri;
    const std::string& schema = laufende_sitzung->schema;
    const bool im_schema = url.size() > schema.size() && url.compare(0, schema.size(), schema) == 0 &&
                           url[schema.size()] == ':';
    if (!im_schema || url.compare(0, rueckruf.size(), rueckruf) != 0) return false;
    // The handler is copied out: completing the session empties the cell
    // that holds it.
    Abschluss abschluss = laufende_sitzung->abschluss;
    abschluss(url);
    return true;
}

std::optional<std::uint64_t> laufende_sitzungsnummer() {
    if (!laufende_sitzung) return std::nullopt;
    return laufende_sitzung->nummer;
}

std::function<void(std::optional<std::string>)> laufender_abschluss() {
    if (!laufende_sitzung) return {};
    return laufende_sitzung->abschluss;
}

}  // namespace morvane
