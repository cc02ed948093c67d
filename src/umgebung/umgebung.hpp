#pragma once

// The window factory and the environment record every web client window
// receives as `__MV_SHELL__`.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

struct Umgebung {
    std::string apiBase;
    std::string clientId;
    std::string redirectUri;
    std::string website;
    std::string appUrl;
    std::string appVersion;
    std::string webappCommit;
    std::string env;
    bool zahlung = false;
    std::optional<std::string> authBrowser;
    bool apple = false;
    std::string windowRole;
    std::optional<std::string> windowKey;
    std::string shellName;
    std::string shellVersion;
    std::vector<std::string> shellSettings;
    bool closeRequest = false;
};

// The record of one window: main when no key is given, secondary otherwise.
Umgebung umgebung_fuer(const std::optional<std::string>& key, const std::optional<std::string>& browser,
                       const std::vector<std::string>& shell_settings);

// Compact JSON with the 17 keys in their fixed order.
std::string umgebung_json(const Umgebung& umgebung);

// The window's one initialisation script: the frozen environment, then the
// bridge script unchanged.
std::string init_skript(const Umgebung& umgebung);

// Platform word, version and the first seven characters of the commit joined
// by "-", cut to 16 characters.
std::string app_version_text(std::string_view platform_word, std::string_view version, std::string_view commit);

// Cleans a handler's display name: controls dropped, 40 characters kept,
// white space trimmed; nothing when empty.
std::optional<std::string> browsername_bereinigen(std::string_view raw);

// The default browser's name, looked up the first time it is asked for and
// kept, also when the user changes the default browser meanwhile.
class BrowsernameZelle {
public:
    std::optional<std::string> holen(mv::App& app);

private:
    std::once_flag once_;
    std::optional<std::string> name_;
};

// The default browser's name from the process's one cell.
std::optional<std::string> standardbrowser_name(mv::App& app);

// Everything a web client window is built from: address, size by role, the
// environment and bridge script, the navigation hooks and the options.
mv::WindowBuilder fenster_bauplan(mv::App& app, const std::string& label, const std::string& path,
                                  const std::string& title, const std::optional<std::string>& key);

mv::Result<mv::WindowRef> fenster_bauen(mv::App& app, const std::string& label, const std::string& path,
                                        const std::string& title, const std::optional<std::string>& key);

// Brings `main` forward; reports nothing.
void zeige_hauptfenster(mv::App& app);

// The bridge script, compiled in.
std::string_view bridge_script();

}  // namespace morvane
