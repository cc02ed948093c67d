#pragma once

// The shell's side of the sign-in: links of the shell's scheme that the
// desktop hands over (callback and sign-out links), the command that opens
// the service's authorization page in the browser or in the sign-in window
// and answers its callback, and the command that ends a running sign-in.

#include <optional>
#include <string>
#include <string_view>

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

// The listener of "deep-link://new-url": the payload, a JSON array of URL
// strings, is handled link by link in order, each as its URL serialisation;
// a payload that is anything else, or holds one element that is no string
// or no URL, is ignored whole. A running system sign-in gets the first look
// at each link.
void deep_link_ereignis(mv::App& app, std::string_view payload);

// One incoming link: a callback URL is queued for the main page (unless a
// sign-in just answered it), a sign-out link brings the main window
// forward, anything else is ignored.
void deep_link_empfangen(mv::App& app, const std::string& url);

// Remembers a callback URL a sign-in is about to answer and hands it back;
// a text that is no callback URL is dropped and nothing is returned.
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
