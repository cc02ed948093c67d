#pragma once

// What a shell window may load: its own asset origin, and in frames the
// web-app host and the captcha host over https; mail links go to the
// desktop's mail program; everything else is denied.

#include <string>

#include "mv/app.hpp"
#include "mv/url.hpp"

namespace morvane {

// Whether an address is one of the shell's own origins: the asset origin,
// its http and https ".localhost" forms, and every about: address.
bool ist_intern(const mv::url::Url& address);

// Whether an address has the origin of the web-app base URL.
bool gleicher_ursprung(const mv::url::Url& address);

enum class Navigation { Erlauben, Verweigern, AnMailprogramm };

// The navigation rule as a pure decision.
Navigation navigation_pruefen(const mv::url::Url& address);

// The navigation hook of every web client window. Addresses that do not
// parse are left to the engine, as the framework does for every hook.
bool navigation_erlauben(mv::App& app, const std::string& address);

// The page-load hook: a top-level document that starts loading outside the
// shell's own origins is sent back to the start address.
void startadresse_erzwingen(mv::App& app, const mv::WindowRef& webview, const std::string& address,
                            mv::LoadEvent event);

}  // namespace morvane
