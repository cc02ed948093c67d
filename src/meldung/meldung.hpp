#pragma once

// Notifications that lead back to a page: the `notify` command, the thread
// that waits for the user's answer to one notification, and the step that
// brings the main page forward after a click.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/unique_function.hpp"

namespace morvane {

inline constexpr std::size_t titel_grenze = 100;      // characters
inline constexpr std::size_t meldungstext_grenze = 300; // characters
inline constexpr std::size_t ziel_grenze = 200;       // bytes
inline constexpr unsigned meldungen_grenze = 32;
// How long after its call `notify` answers at the latest.
inline constexpr std::chrono::nanoseconds bericht_frist = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
// Notifications above the limit that wait to be posted, at most; a further
// one is not shown.
inline constexpr std::size_t direkt_grenze = 64;

// Notification threads not yet ended, process-wide. A new one is started
// only while fewer than `meldungen_grenze` wait.
extern std::atomic<unsigned> offene_meldungen;

// Takes the answer of one `notify` call: whether the notification could be
// posted. Called exactly once, on any thread.
using Antwort = mv::UniqueFunction<void(bool)>;

// A notification after the rules of `notify`.
struct Meldung {
    std::string titel;
    std::string text;
    std::string ziel;
};

// The target a click leads to: the given one if it is an in-app path of at
// most 200 bytes ("/" first, not "//"), else "/". Nothing else is checked.
std::string ziel_pruefen(const std::optional<std::string>& target);

// The first `limit` characters (Unicode scalar values) of a UTF-8 text;
// never splits a character.
std::string zeichen_kuerzen(const std::string& text, std::size_t limit);

Meldung meldung_regeln(const std::string& title, const std::string& text, const std::optional<std::string>& target);

// The command: shows the notification and answers whether it could be
// posted, within `bericht_frist` of the call. Main thread; it never waits
// there, neither for the notification server nor for a thread, so that no
// server, however slow, and no number of calls holds the window.
//
// Below the limit a thread of its own posts the notification, follows it and
// queues its target when it is clicked; its report is the answer, and
// without a report in time, or when the thread ends without one, the answer
// is true. At the limit, or when no thread can be started, the notification
// is posted without following it, in turn with others of its kind on one
// thread, and the answer is whether it was taken before `bericht_frist` ran
// out; while `direkt_grenze` such notifications wait, it is not shown and the
// answer is false.
void notify(mv::App& app, const std::string& title, const std::string& text, const std::optional<std::string>& target,
            Antwort antworten);

// The single-use report of one notification thread to the answer of its
// `notify`: posted or not. Only the first report counts, and only while the
// answer is still open; a thread that ends without reporting reports true.
class Bericht {
public:
    struct Zustand;
    Bericht();
    Bericht(Bericht&&) noexcept;
    Bericht& operator=(Bericht&&) = delete;
    ~Bericht();
    void senden(bool posted);

private:
    friend void notify(mv::App&, const std::string&, const std::string&, const std::optional<std::string>&, Antwort);
    std::shared_ptr<Zustand> zustand_;
};

// The body of a notification thread: posts, reports, waits for the user,
// queues the target of a click and asks the main thread to bring the page
// forward. Counts itself out of `offene_meldungen` last.
void meldung_zeigen(Bericht bericht, mv::App& app, Meldung meldung);

// After a click, on the main thread: the main window comes forward and its
// page is nudged to pull the click.
void klick_melden(mv::App& app);

// Starts a thread of the notifications (one that follows a notification,
// the one that posts those above the limit, the one that answers when the
// report is late), detached; false when the system has none to give. The
// default is mv::start_detached; tests put one in place that fails.
using FadenStarter = bool (*)(mv::Task task);
bool faden_starten(mv::Task task);
void faden_starter_setzen(FadenStarter starter);

}  // namespace morvane
