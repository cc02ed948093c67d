#pragma once

// What waits for the main page: sign-in callbacks, notification clicks and
// paths for the main window. Each list has its own lock, held only for one
// append, scan or take; no code holds two of them at once, and none is held
// while a window is touched or a script is sent.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mv/app.hpp"

namespace morvane {

// What a take empties out of a list, oldest first. Taking it costs the same
// for any length; making a list of it and letting it go cost in proportion
// to its length, on whichever thread holds it then.
class Genommen {
public:
    std::size_t size() const { return items_.size(); }
    std::vector<std::string> liste() &&;

private:
    friend class GesperrteListe;
    std::deque<std::string> items_;
    // Looks into items_, so it is declared after it and goes first.
    std::unordered_map<std::string_view, std::size_t> anzahl_;
};

// A list under its own lock. Beside the items it counts how often each one
// is there, so that the equality test costs the same for a list of millions
// as for a list of one: a batch of links from outside must not make each of
// its links cost more than the one before.
class GesperrteListe {
public:
    void anhaengen(std::string item);
    // Appends unless an equal item is already there; true if it appended.
    bool anhaengen_einmalig(std::string item);
    // Appends and drops the oldest items beyond `bound`.
    void anhaengen_begrenzt(std::string item, std::size_t bound);
    bool enthaelt(const std::string& item) const;
    // Empties the list and answers its former content, oldest first.
    std::vector<std::string> nehmen() { return ausraeumen().liste(); }
    // The same, without the work in proportion to the length: that is left
    // to whoever holds what was taken.
    Genommen ausraeumen();

private:
    void hinzu(std::string item);

    mutable std::mutex mutex_;
    // A deque never moves its items when one is added at the back or taken
    // from the front, so the counts can look at them through views.
    std::deque<std::string> items_;
    std::unordered_map<std::string_view, std::size_t> anzahl_;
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
// it already (false); otherwise queued once, and true: the caller brings the
// main page forward and nudges it (also when it was queued before), once
// for all the links it hands on together.
bool rueckruf_einreihen(Wartend& wartend, const std::string& url);

// Adds a callback to the memory of answered ones, unchecked and also when
// it is there already, keeping the newest eight. The sign-in's own
// ruecksprung_merken decides what goes in.
void beantworteten_ruecksprung_eintragen(Wartend& wartend, const std::string& url);

// The target of a clicked notification: queued (repeats kept), then, on the
// main thread, the main page is brought forward and nudged.
void klick_einreihen(mv::App& app, Wartend& wartend, const std::string& target);

}  // namespace morvane
