#pragma once

// Update checks and installs as the user meets them: the three ways a check
// starts, one check at a time, the six outcomes, the dialogs in the language
// in force, the memory of a declined version, the retries, the notice to
// the page when an install did not happen, and the restart.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aktualisierung/suche.hpp"
#include "mv/app.hpp"

namespace morvane {

enum class PruefErgebnis : std::uint8_t {
    Keins = 0,            // "none"
    Spaeter = 1,          // "later"
    Installation = 2,     // "installing"
    Fehler = 3,           // "error"
    Beschaeftigt = 4,     // "busy"
    NichtVerfuegbar = 5,  // "unavailable"
};

std::string_view ergebnis_wort(PruefErgebnis ergebnis);

// The one-shot reply channel of a check. Sending uses it up; a channel
// dropped without a reply answers "error", so a caller never waits for
// nothing.
class Antwortkanal {
public:
    explicit Antwortkanal(mv::UniqueFunction<void(PruefErgebnis)> empfaenger) : empfaenger_(std::move(empfaenger)) {}
    Antwortkanal(Antwortkanal&&) noexcept = default;
    Antwortkanal& operator=(Antwortkanal&&) = delete;
    ~Antwortkanal();
    void senden(PruefErgebnis ergebnis);

private:
    mv::UniqueFunction<void(PruefErgebnis)> empfaenger_;
};

// The update dialogs' texts, by their keys in the shell's text table.
enum class UpdateText : std::uint8_t {
    Ok = 23,
    KeinUpdateTitel = 24,
    KeinUpdateText = 25,
    FehlerTitel = 26,
    FehlerText = 27,
    Erneut = 28,
    Abbrechen = 29,
    AngebotTitel = 30,
    AngebotText = 31,
    Jetzt = 32,
    Spaeter = 33,
    InstallFehlerTitel = 34,
    InstallFehlerText = 35,
};

using Platzhalterwerte = std::vector<std::pair<std::string_view, std::string_view>>;

// The update state of the running application, one per process.
struct Aktualisierung {
    std::atomic<bool> pruefung_laeuft{false};
    std::mutex zuletzt_mutex;
    std::optional<std::string> zuletzt_angeboten;

    // Filled once at start-up, read-only afterwards.
    std::shared_ptr<Aktualisierer> aktualisierer;
    // The manifest address, formed anew for each check; nothing when unusable.
    std::function<std::optional<std::string>()> adresse;
    // The text of a key in the language in force with its placeholders
    // filled, and the two-letter code of that language. Both are looked up
    // at the moment a dialog is built.
    std::function<std::string(UpdateText, const Platzhalterwerte&)> text;
    std::function<std::string()> sprachcode;
    // Cancels a running system sign-in; true when one ran. Main thread.
    std::function<bool()> sitzung_abbrechen;
    std::chrono::milliseconds neustart_warten{2000};
    std::chrono::milliseconds neustart_pause{600};
};

// Places the update state under the application's management.
void aktualisierung_einrichten(mv::App& app, std::shared_ptr<Aktualisierung> zustand);

inline constexpr std::string_view manifest_pfad = "/desktop/latest.json";

// The manifest address: the base URL followed by the manifest path, if the
// result parses as a URL.
std::optional<std::string> update_adresse_fuer(std::string_view basis);
// The same for the build's web-app base URL.
std::optional<std::string> update_adresse();

// The application folder of an installed program: the folder that holds
// the executable when it lies in the installed layout; nothing for a
// program run from anywhere else (a build folder is never replaced).
std::optional<std::string> anwendungsordner(const std::optional<std::string>& programmpfad);
inline constexpr std::string_view anwendungsordner_marker = "/lib/morvane/";
inline constexpr std::string_view tauschhelfer_name = "morvane-swap-helper";

// The real updater for this application: the public key it trusts (the
// compiled-in one), the installed folder, the platform keys, and the swap
// helper run through the desktop's elevation program.
std::shared_ptr<Aktualisierer> updater_bauen(mv::App& app, std::string_view oeffentlicher_schluessel);

// The whole update flow. Never on the main thread nor on a worker of the
// command pool: it blocks its thread for the network, every dialog and the
// install. Replies at most once.
void pruefen(mv::App& app, bool interaktiv, std::optional<Antwortkanal> antwort);

// A two-button message dialog; true when the ok button was pressed.
bool frage(mv::App& app, mv::MessageKind art, const std::string& titel, const std::string& text,
           const std::string& ok, const std::string& abbrechen);

// Cancels a running system sign-in, waiting at most a moment for the main
// thread, pauses when one was cancelled, and asks the framework to restart
// the application. The process then ends; the calling thread has nothing
// more to do.
void neu_starten(mv::App& app);

// The thread body of a check the page asked for: interactive, with the
// page's reply channel. The periodic check and the menu's run `pruefen`
// directly on the threads start-up and the menu start.
void pruefen_mit_antwort(mv::App& app, Antwortkanal antwort);

// The command check_for_updates: answers the outcome's word once the flow
// reaches it, without holding a worker meanwhile. Never an error.
void check_for_updates(mv::App& app, mv::Responder responder);

}  // namespace morvane
