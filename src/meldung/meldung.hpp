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
// posted. Main thread; waits there at most `bericht_frist`. Below the limit
// a thread of its own follows the notification and queues its target when
// it is clicked; at the limit, or when no thread can be started, the
// notification is posted from the calling thread without following it.
bool notify(mv::App& app, const std::string& title, const std::string& text, const std::optional<std::string>& target);

// The single-use report of one notification thread to its `notify`: posted
// or not. Only the first report counts; one that comes after `notify`
// stopped waiting is lost without effect. A thread that ends without
// reporting closes the channel, and `notify` stops waiting at once.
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
