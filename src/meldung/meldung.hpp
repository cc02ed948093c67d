#pragma once

// Notifications that lead back to a page: the `notify` command, the thread
// that waits for the user's answer to one notification, and the step that
// brings the main page forward after a click.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/unique_function.hpp"

namespace morvane {

inline constexpr std::size_t titel_grenze = 100;      // characters
inline constexpr std::size_t meldungstext_grenze = 300; // characters
inline constexpr std::size_t ziel_grenze = 200;       // bytes
inline constexpr unsigned meldungen_grenze = 32;
// How long `notify` waits on the main thread for its thread's report.
inline constexpr std::chrono::nanoseconds bericht_frist = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Notification threads not yet ended, process-wide. A new one is started
// only while fewer than `meldungen_grenze` wait.
extern std::atomic<unsigned> offene_meldungen;

// What `notify` knows of the notification server from earlier postings,
// process-wide. The window waits for the server only while it has answered
// every earlier posting: a server that never answers blocks it once for
// `bericht_frist`, however many notifications follow.
//
// Postings whose thread has not reported yet (taken, refused or ended).
extern std::atomic<unsigned> unbeantwortete_meldungen;
// The server let a posting go unanswered for longer than `notify` waits, and
// has answered none within that time since.
extern std::atomic<bool> server_stumm;

// The clock and the wait of `notify`. Tests put in a clock of their own and
// a wait that only moves it on, so that they see which waits `notify` asks
// for without spending them. Nothing in a member means the real one.
struct Meldeuhr {
    std::chrono::steady_clock::time_point (*jetzt)() = nullptr;
    // Stands in for waiting up to `frist` on the main thread for a report.
    void (*warten)(std::chrono::nanoseconds frist) = nullptr;
};
void meldeuhr_setzen(Meldeuhr uhr);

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
// posted. Main thread. Below the limit a thread of its own follows the
// notification and queues its target when it is clicked; `notify` waits up
// to `bericht_frist` for its report, unless an earlier posting is still
// unanswered or the server is known to leave postings unanswered: then it
// answers at once from the report if it is already in, else true, as after a
// wait that ran out. At the limit, or when no thread can be started, the
// notification is posted from the calling thread without following it; while
// the server does not answer, such a notification is not posted and the
// answer is false.
bool notify(mv::App& app, const std::string& title, const std::string& text, const std::optional<std::string>& target);

// The single-use report of one notification thread to its `notify`: posted
// or not. Only the first report counts; one that comes after `notify`
// stopped waiting is lost to it and only tells later calls that the server
// answers again. A thread that ends without reporting closes the channel,
// and `notify` stops waiting at once.
class Bericht {
public:
    struct Zustand;
    Bericht();
    Bericht(Bericht&&) noexcept;
    Bericht& operator=(Bericht&&) = delete;
    ~Bericht();
    void senden(bool posted);

private:
    friend bool notify(mv::App&, const std::string&, const std::string&, const std::optional<std::string>&);
    std::shared_ptr<Zustand> zustand_;
};

// The body of a notification thread: posts, reports, waits for the user,
// queues the target of a click and asks the main thread to bring the page
// forward. Counts itself out of `offene_meldungen` last.
void meldung_zeigen(Bericht bericht, mv::App& app, Meldung meldung);

// After a click, on the main thread: the main window comes forward and its
// page is nudged to pull the click.
void klick_melden(mv::App& app);

// Starts a notification thread, detached; false when the system has none to
// give. The default is mv::start_detached; tests put one in place that
// fails.
using FadenStarter = bool (*)(mv::Task task);
bool faden_starten(mv::Task task);
void faden_starter_setzen(FadenStarter starter);

}  // namespace morvane
