/*
 * Builds the web client windows and the environment record each one receives. umgebung_fuer
 * gathers build-time constants, the role given by the key, the default browser's name and the
 * supported settings. umgebung_json serialises the record in a fixed key order, and init_skript
 * wraps it as a frozen global followed by the bridge script. fenster_bauplan combines that script
 * with the size by role and the navigation hooks into one builder, which fenster_bauen passes to
 * the application.
 */
#include "umgebung/umgebung.hpp"

#include "einstellungen/einstellungen.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "fenster/navigation.hpp"
#include "fenster/pruefungen.hpp"
#include "mv/build_settings.hpp"
#include "mv/utf8.hpp"

namespace morvane {

namespace bs = mv::build_settings;

// Cut in code points after a lossy decode, so no multibyte character is split. Example: "mac",
// "1.2.3", "abcdef0123" join to "mac-1.2.3-abcdef0" (17), which is cut to "mac-1.2.3-abcdef".
std::string app_version_text(std::string_view platform_word, std::string_view version, std::string_view commit) {
    std::string joined;
    joined.append(platform_word).append("-").append(version).append("-").append(commit.substr(0, 7));
    std::u32string chars = mv::utf8::decode_lossy(joined);
    if (chars.size() > 16) chars.resize(16);
    return mv::utf8::encode(chars);
}

std::optional<std::string> browsername_bereinigen(std::string_view raw) {
    std::string name = mv::utf8::clean_and_cut(raw, 40);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> BrowsernameZelle::holen(mv::App& app) {
    // Only the first call looks the name up; concurrent callers wait for it. If the lookup yields
    // nothing or cleans to empty, the answer stays none for the rest of the process.
    std::call_once(once_, [&] {
        if (auto raw = app.default_https_handler_name()) name_ = browsername_bereinigen(*raw);
    });
    return name_;
}

std::optional<std::string> standardbrowser_name(mv::App& app) {
    // Computed when the first window is built and kept for the process.
    static BrowsernameZelle zelle;
    return zelle.holen(app);
}

Umgebung umgebung_fuer(const std::optional<std::string>& key, const std::optional<std::string>& browser,
                       const std::vector<std::string>& shell_settings) {
    Umgebung u;
    u.apiBase = bs::web_app_base_url;
    u.clientId = bs::client_id;
    u.redirectUri = bs::redirect_uri;
    u.website = bs::website_url;
    u.appUrl = bs::web_app_base_url;
    u.appVersion = app_version_text(bs::platform_word, bs::version, bs::webapp_commit);
    u.webappCommit = bs::webapp_commit;
    u.env = bs::stage;
    u.authBrowser = browser;
    // Only the presence of a key decides the role, so even an empty key gives "secondary".
    u.windowRole = key ? "secondary" : "main";
    u.windowKey = key;
    u.shellName = produktname;
    u.shellVersion = bs::version;
    u.shellSettings = shell_settings;
    return u;
}

std::string umgebung_json(const Umgebung& u) {
    using nlohmann::ordered_json;
    // An absent optional becomes JSON null rather than being left out, so every key is always
    // present. ordered_json keeps insertion order.
    auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
    ordered_json j;
    j["apiBase"] = u.apiBase;
    j["clientId"] = u.clientId;
    j["redirectUri"] = u.redirectUri;
    j["website"] = u.website;
    j["appUrl"] = u.appUrl;
    j["appVersion"] = u.appVersion;
    j["webappCommit"] = u.webappCommit;
    j["env"] = u.env;
    j["zahlung"] = u.zahlung;
    j["authBrowser"] = optional(u.authBrowser);
    j["apple"] = u.apple;
    j["windowRole"] = u.windowRole;
    j["windowKey"] = optional(u.windowKey);
    j["shellName"] = u.shellName;
    j["shellVersion"] = u.shellVersion;
    j["shellSettings"] = u.shellSettings;
    j["closeRequest"] = u.closeRequest;
    return j.dump();
}

std::string init_skript(const Umgebung& umgebung) {
    // A property defined with only a value is neither writable nor configurable, and the frozen
    // object's fields can't be reassigned by page scripts.
    std::string script = "Object.defineProperty(window, '__MV_SHELL__', { value: Object.freeze(";
    script += umgebung_json(umgebung);
    script += ") });\n";
    script += bridge_script();
    return script;
}

mv::WindowBuilder fenster_bauplan(mv::App& app, const std::string& label, const std::string& path,
                                  const std::string& title, const std::optional<std::string>& key) {
    mv::WindowBuilder b;
    b.label = label;
    // Strips leading slashes: "//konto" becomes "konto", while "" or "/" becomes "index.html".
    size_t first = path.find_first_not_of('/');
    b.path = first == std::string::npos ? "index.html" : path.substr(first);
    b.title = title;
    b.width = key ? 820 : 1100;
    b.height = key ? 860 : 820;
    b.min_width = 380;
    b.min_height = 560;
    // The environment is fixed into the script when the builder is made, so later changes reach
    // only windows built afterwards.
    b.init_scripts.push_back(init_skript(umgebung_fuer(key, standardbrowser_name(app), unterstuetzte_einstellungen())));
    b.on_navigation = [](mv::App& a, const std::string& url) { return navigation_erlauben(a, url); };
    b.on_page_load = [](mv::App& a, const mv::WindowRef& view, const std::string& url, mv::LoadEvent event) {
        startadresse_erzwingen(a, view, url, event);
    };
    b.native_drag_drop = false;
    b.https_scheme = true;
    b.background_throttling = false;
    return b;
}

mv::Result<mv::WindowRef> fenster_bauen(mv::App& app, const std::string& label, const std::string& path,
                                        const std::string& title, const std::optional<std::string>& key) {
    return app.build_window(fenster_bauplan(app, label, path, title, key));
}

void zeige_hauptfenster(mv::App& app) {
    // Brings the application forward even when no main window exists.
    app.show_application();
    auto main = app.window("main");
    if (!main) return;
    // Each step is tried even when the one before it failed.
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace morvane
