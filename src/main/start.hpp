#pragma once

// Start-up and lifecycle: the main routine, the setup step, the run-event
// callback and the delayed exit.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

// What start-up calls in modules that bring their own behaviour (deep links,
// the system sign-in, the update checks). A missing entry means the module
// offers nothing in this build; start-up then skips that step.
struct Anbindungen {
    // Cancels a running system sign-in; true when one was running. Main thread.
    std::function<bool()> sitzung_abbrechen;
    // Handles one incoming link given as its URL text.
    std::function<void(mv::App&, const std::string&)> deep_link_empfangen;
    // The update manifest address, or an error.
    std::function<mv::Result<std::string>()> update_adresse;
    // One non-interactive update check, without a reply channel.
    std::function<void(mv::App&)> pruefen;
    // One interactive update check, started from the menu's "update" item on
    // a thread of its own. Left empty, the menu's item does nothing.
    std::function<void(mv::App&)> pruefen_interaktiv;
    // The listener of the links the running shell is handed: the payload of
    // "deep-link://new-url" as the framework gives it. Without it, each link of the
    // payload goes to deep_link_empfangen.
    std::function<void(mv::App&, const mv::SharedJson&)> deep_link_ereignis;
    // Whether the shell takes the links another start hands over, asked on
    // whichever thread they arrive. Without it every hand-over is taken.
    std::function<mv::LinkAdmission(const std::vector<std::string>&)> links_annehmen;

    // How start-up waits and starts its detached threads. Left empty, they
    // are the real sleep and mv::start_detached; tests put in their own, so
    // that a wait is seen without sleeping and a thread the system refuses
    // can be shown. `faden_starten` answers false when no thread started.
    std::function<void(std::chrono::milliseconds)> schlafen;
    std::function<bool(mv::Task)> faden_starten;
};

// The label, path and title of the first window.
inline constexpr const char* hauptfenster_label = "main";
inline constexpr std::chrono::milliseconds beenden_verzoegerung{600};
inline constexpr std::chrono::seconds erste_pruefung{10};
inline constexpr std::chrono::seconds pruef_pause{21600};

// Steps 2 to 7 of the main routine: listeners, state, command handler and
// setup step, on an application whose platform exists.
void konfigurieren(mv::App& app, Anbindungen anbindungen);

// Starts loading the main window's page before the menu is built and the
// event loop runs: the engine's start, the longest step of start-up, then
// overlaps the rest of it. The setup step's main window takes the loading
// page over; the window itself appears there, as before.
void hauptfenster_vorbereiten(mv::App& app);

mv::Result<void> einrichten(mv::App& app);
void ereignis_behandeln(mv::App& app, const mv::RunEvent& event);
void verzoegert_beenden(mv::App& app, std::optional<int> code);

// The desktop entry notifications name as their sender: the identifier when
// the executable runs from its installed application folder, else nothing.
// The install step puts the executable directly into that folder,
// "lib/morvane" below the install prefix (any prefix: the user's ~/.local or
// the system's), so a program started from anywhere else (a build folder,
// say) does not claim the installed entry's name, icon and click routing.
std::optional<std::string> meldungs_identitaet(const std::optional<std::string>& executable_path);

// The program's entry; answers the process's exit status. `ports_umlegen`
// may put forwarding ports around the real desktop's before the application
// is made (the start-up benchmark times the page's first call that way).
int app_main(int argc, char** argv, const std::function<void(mv::Platform&)>& ports_umlegen = {});

}  // namespace morvane
