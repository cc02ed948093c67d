#pragma once

// The sign-in window "anmeldung": the service's authorization page in a
// plain webview of its own (no environment, no bridge, no website data kept
// or shared), which ends the sign-in when the page leaves the service's
// "/oauth/" pages, on the callback link or on another page of the web app.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/oneshot.hpp"
#include "mv/result.hpp"
#include "mv/url.hpp"

namespace morvane {

inline constexpr const char* anmeldefenster_label = "anmeldung";

// The reply slot of one sign-in window: the first delivery takes the
// sending end out and sends on it, every later one finds the slot empty.
class AnmeldeAntwort {
public:
    using Sender = mv::oneshot::Sender<std::optional<std::string>>;
    explicit AnmeldeAntwort(Sender sender) : sender_(std::move(sender)) {}

    // Sends the value if the slot still holds the sending end; true if it did.
    bool liefern(std::optional<std::string> wert);
    // Whether the slot still holds the sending end: the sign-in waits.
    bool wartet();

private:
    std::mutex mutex_;
    std::optional<Sender> sender_;
};

// What the sign-in window does with a navigation.
enum class Anmeldeschritt {
    Liefern,     // the sign-in ends on this address; the navigation is denied
    Erlauben,
    Verweigern,  // denied silently; the sign-in goes on
};

// The navigation rule as a pure decision, for the web-app base given.
Anmeldeschritt anmeldeschritt(const mv::url::Url& address, std::string_view web_app_basis);

// Opens the sign-in window on `url` as a child of the window labelled
// `aufrufer` (destroying an open sign-in window first, whose sign-in then
// ends with nothing) and waits until the sign-in in it has ended: the
// address it ended on, or nothing when the window went away first. The
// error "window" when it cannot be built. Runs on a worker thread.
mv::Result<std::optional<std::string>> anmeldefenster_oeffnen(mv::App& app, const std::string& aufrufer,
                                                              const mv::url::Url& url);

// The window's navigation handler; true allows the navigation.
bool anmeldefenster_navigation(mv::App& app, const std::shared_ptr<AnmeldeAntwort>& antwort,
                               const std::string& url);

// The window's event handler: its destruction ends the sign-in with
// nothing. Main thread.
void anmeldefenster_geschlossen(mv::App& app, const mv::WindowEvent& event);

// Closes the sign-in window whose reply slot is `antwort`, if it is still
// the one labelled "anmeldung"; a newer sign-in window under that label is
// left alone. Errors are ignored. Main thread.
void anmeldefenster_schliessen(mv::App& app, const std::weak_ptr<AnmeldeAntwort>& antwort);

// Ends the sign-in in the window (main thread): the window is destroyed at
// once, which neither a close handler nor a modal dialog's grab can hold
// back, and its open_auth answers null. True when a sign-in that waited for
// its answer has ended.
bool anmeldefenster_beenden(mv::App& app);

// The window's title in the current language.
std::string anmeldefenster_titel(mv::App& app);

}  // namespace morvane
