#pragma once

// The system sign-in session: the service's authorization page opens in the
// desktop's default browser, and the session ends when the page's redirect
// to the shell's callback link reaches the running shell. One session runs
// at a time; it lives in a cell of the main thread, numbered so that a late
// word about an older session never touches a newer one, and it delivers
// exactly one outcome to the command that started it.
//
// A browser cannot tell the shell that the user closed the page. A session
// the user walked away from therefore runs until the page cancels it, a new
// sign-in replaces it, or the application exits.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/oneshot.hpp"
#include "mv/unique_function.hpp"

namespace morvane {

// The outcome of one session.
struct SitzungsErgebnis {
    enum class Art {
        Abgebrochen,     // cancelled by the shell (a new sign-in, the page, the exit)
        Fehlgeschlagen,  // could not start, or ended without a callback
        Rueckruf,        // ended on a callback link; `url` holds it
    };
    Art art = Art::Fehlgeschlagen;
    std::string url;

    friend bool operator==(const SitzungsErgebnis&, const SitzungsErgebnis&) = default;
};

// The reply channel of the command that starts a session.
using Rueckmeldung = mv::oneshot::Sender<SitzungsErgebnis>;

// The result receiver of one session: its first delivery takes the waiter
// out, every later one finds the slot empty and is dropped.
class ErgebnisEmpfaenger {
public:
    using Warter = mv::UniqueFunction<void(SitzungsErgebnis)>;
    explicit ErgebnisEmpfaenger(Warter warter) : warter_(std::move(warter)) {}

    // The waiter, or nothing once it was taken.
    Warter nehmen();

private:
    std::mutex mutex_;
    Warter warter_;
};

// Delivers the result to the receiver's waiter if it is still there; the
// waiter runs outside the receiver's lock.
void ergebnis_liefern(ErgebnisEmpfaenger& empfaenger, SitzungsErgebnis ergebnis);

// The scheme of the callback link: the product word in lower case.
std::string ruecksprung_schema();

// Starts a session on the main thread: cancels a running one (its caller
// receives Abgebrochen), then opens `auth_url` in the default browser on
// behalf of the window labelled `fenster`. The outcome arrives on `antwort`.
// Off the main thread, without that window, or when no browser takes the
// address, the outcome is Fehlgeschlagen and no session is kept.
void sitzung_starten(mv::App& app, const std::string& auth_url, const std::string& schema,
                     const std::string& fenster, Rueckmeldung antwort);

// The completion of the session numbered `nummer`: a callback link gives
// Rueckruf, nothing gives Fehlgeschlagen. Only the main thread's cell is
// looked at, and only an entry with that number is removed from it.
void sitzung_beendet(const std::shared_ptr<ErgebnisEmpfaenger>& empfaenger, std::uint64_t nummer,
                     std::optional<std::string> url);

// Cancels the running session; true if one ran. Main thread only.
bool sitzung_abbrechen();

// Runs sitzung_abbrechen and sends its answer; a reply nobody waits for any
// more is dropped. Posted to the main thread by the command that cancels a
// sign-in.
void abbruch_auf_hauptthread(mv::oneshot::Sender<bool> antwort);

// The first look a running session gets at an incoming link: a link that
// begins with the callback address, in the session's scheme, ends the
// session and is taken (true); any other link, or no session, leaves it to
// the ordinary link handling (false). Main thread only.
bool ruecksprung_anbieten(const std::string& url);

// The running session's number on this thread, if one runs.
std::optional<std::uint64_t> laufende_sitzungsnummer();

// What a link handed to the running session calls: its completion handler,
// bound to its receiver and number. Empty when no session runs. Tests use
// it to let an older session complete after a newer one started.
std::function<void(std::optional<std::string>)> laufender_abschluss();

}  // namespace morvane
