#pragma once

// The shell's side of the sign-in: links of the shell's scheme that the
// desktop hands over (callback and sign-out links), the command that opens
// the service's authorization page in the browser or in the sign-in window
// and answers its callback, and the command that ends a running sign-in.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/app.hpp"
#include "mv/url.hpp"

namespace morvane {

// The callback address, and the beginning of a sign-out link.
inline constexpr std::string_view ruecksprung_adresse = "morvane://oauth/callback";
inline constexpr std::string_view abmelde_praefix = "morvane://oauth/logout";

// Whether a text is a callback URL: the callback address, alone or followed
// by "?" or "#" and anything.
bool ist_ruecksprung(std::string_view text);

// The authorization-URL test: scheme "://" host path equal to the web-app
// base followed by "/oauth/auth", no port (a default port is none), and a
// form-urlencoded query pair client_id equal to the shell's client id.
bool ist_anmelde_url(const mv::url::Url& url, std::string_view web_app_basis, std::string_view client_id);

// The most a link may be long, and the most that the links of the
// hand-overs still waiting may hold together. A hand-over with a longer
// link, or one that would take more room than is left, is refused whole.
inline constexpr std::size_t link_grenze = 64 * 1024;
inline constexpr std::size_t wartende_links_grenze = 64 * 1024 * 1024;

// Whether the shell takes the links another start hands over, answered on
// whichever thread they arrive: refused when one of them is longer than
// link_grenze, or when they would fill the room of wartende_links_grenze
// beside the links still waiting; otherwise taken, with a hold on the room
// their texts take, given back when the last share of the hold is let go.
// Each call makes a room of its own, for one application.
std::function<mv::LinkAdmission(const std::vector<std::string>&)> linkannahme();
// Links checked or handed on in one turn of the main loop.
inline constexpr std::size_t links_je_durchgang = 512;

// The listener of "deep-link://new-url" (main thread): the payload, an
// array of URL strings, is handled link by link in order, each as its URL
// serialisation; a payload that is anything else, or holds one element that
// is no string, no URL or longer than link_grenze, is ignored whole. A running system sign-in gets
// the first look at each link. The main window comes forward and its page
// is nudged once for the whole payload, after all its links are queued. A
// large payload is checked and handed on in slices, so the main loop keeps
// running meanwhile; payloads are handled one after another, in the order
// they came. The payload is kept as shared, never copied whole, and a large
// one is let go on a worker.
void deep_link_ereignis(mv::App& app, const mv::SharedJson& payload);

// One incoming link: a callback URL is queued for the main page (unless a
// sign-in just answered it), a sign-out link brings the main window
// forward, anything else is ignored.
void deep_link_empfangen(mv::App& app, const std::string& url);

// Remembers a callback URL a sign-in answers and hands it back; a text that
// is no callback URL is dropped and nothing is returned. Called on the main
// thread where the sign-in takes the callback, so that the same link
// arriving right after it is already known as answered.
std::optional<std::string> ruecksprung_merken(mv::App& app, std::string url);

// The answers of the two commands: a JSON value, or an error text.
struct AnmeldeAntwortWert {
    std::optional<std::string> fehler;
    mv::Json wert;
};

// `open_auth` on behalf of the window labelled `fenster`. Runs on a worker
// thread and waits there until the sign-in has ended.
AnmeldeAntwortWert open_auth(mv::App& app, const std::string& fenster, const std::string& url,
                             const std::optional<std::string>& via);

// `cancel_auth`: ends the sign-in window and the system session; true if
// either was running. Runs on a worker thread.
bool cancel_auth(mv::App& app);

}  // namespace morvane
