#pragma once

// What waits for the main page: sign-in callbacks, notification clicks and
// paths for the main window. Each list has its own lock, held only for one
// append, scan or take; no code holds two of them at once, and none is held
// while a window is touched or a script is sent.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "mv/app.hpp"

namespace morvane {

class GesperrteListe {
public:
    void anhaengen(std::string item);
    // Appends unless an equal item is already there.
    void anhaengen_einmalig(std::string item);
    // Appends and drops the oldest items beyond `bound`.
    void anhaengen_begrenzt(std::string item, std::size_t bound);
    bool enthaelt(const std::string& item) const;
    // Empties the list and answers its former content, oldest first.
    std::vector<std::string> nehmen();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

struct Wartend {
    GesperrteListe rueckspruenge;
    GesperrteListe klicks;
    GesperrteListe navigation;
    GesperrteListe letzte_rueckspruenge;
};

inline constexpr std::size_t letzte_rueckspruenge_grenze = 8;

// Nudges the main window's page to pull the items of one kind ("auth",
// "click" or "nav"). Does nothing without a main window.
void anstossen(mv::App& app, const char* kind);

// Queues a path for the main window; false when it is no in-app path.
bool open_in_main(mv::App& app, Wartend& wartend, const std::string& path);

// The producers' rules, for the modules that receive what the page pulls.

// A sign-in callback that arrived as a link: ignored when a sign-in answered
// it already; otherwise queued once, and the main page is brought forward
// and nudged (also when it was queued before).
void rueckruf_einreihen(mv::App& app, Wartend& wartend, const std::string& url);

// Remembers a callback a sign-in is about to answer, keeping the newest eight.
void ruecksprung_merken(Wartend& wartend, const std::string& url);

// The target of a clicked notification: queued (repeats kept), then, on the
// main thread, the main page is brought forward and nudged.
void klick_einreihen(mv::App& app, Wartend& wartend, const std::string& target);

}  // namespace morvane
