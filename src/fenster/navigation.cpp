/*
 * Decides which addresses a shell window may load: the shell's own origins, the web-app and
 * captcha hosts over https with no explicit port, and mailto links, which go to the desktop mail
 * program. navigation_pruefen holds the decision, and navigation_erlauben and
 * startadresse_erzwingen apply it as hooks.
 */
#include "fenster/navigation.hpp"

#include "mv/assets.hpp"
#include "mv/build_settings.hpp"

namespace morvane {

namespace bs = mv::build_settings;

namespace {

using mv::assets::asset_scheme;

// Parsed once on first use and kept; nullptr when the configured base URL does not parse, which
// makes every base comparison below fail.
const mv::url::Url* web_app_base() {
    static const auto parsed = mv::url::parse(bs::web_app_base_url);
    return parsed ? &*parsed : nullptr;
}

}  // namespace

bool ist_intern(const mv::url::Url& address) {
    auto scheme = address.scheme();
    if (scheme == asset_scheme) return address.host() && *address.host() == "localhost";
    if (scheme == "http" || scheme == "https") {
        return address.host() && *address.host() == std::string(asset_scheme) + ".localhost";
    }
    return scheme == "about";
}

bool gleicher_ursprung(const mv::url::Url& address) {
    const auto* base = web_app_base();
    if (!base) return false;
    return address.origin().same_origin(base->origin());
}

Navigation navigation_pruefen(const mv::url::Url& address) {
    if (ist_intern(address)) return Navigation::Erlauben;
    // Only the host is compared, so any path on those hosts passes; an address with an explicit
    // port falls through to denial.
    if (address.scheme() == "https" && !address.port() && address.host()) {
        const auto* base = web_app_base();
        auto host = *address.host();
        if ((base && base->host() && host == *base->host()) || host == bs::captcha_host) return Navigation::Erlauben;
    }
    if (address.scheme() == "mailto") return Navigation::AnMailprogramm;
    return Navigation::Verweigern;
}

bool navigation_erlauben(mv::App& app, const std::string& address) {
    // An address that does not parse is none of the allowed ones; denying it
    // here keeps "everything else is denied" true without leaning on the
    // content policy.
    auto parsed = mv::url::parse(address);
    if (!parsed) return false;
    switch (navigation_pruefen(*parsed)) {
    case Navigation::Erlauben:
        return true;
    case Navigation::AnMailprogramm:
        (void)app.open_url(parsed->href());
        return false;
    case Navigation::Verweigern:
        return false;
    }
    return false;
}

void startadresse_erzwingen(mv::App& app, const mv::WindowRef& webview, const std::string& address,
                            mv::LoadEvent event) {
    if (event != mv::LoadEvent::Started) return;
    auto parsed = mv::url::parse(address);
    // An address that does not parse is treated like an outside one and sent to the start page.
    if (parsed && ist_intern(*parsed)) return;
    (void)webview.navigate(app.asset_origin() + "/");
}

}  // namespace morvane
