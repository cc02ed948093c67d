// The settings module's operations on the application: where its settings
// file lies, and the shell settings, which ask the desktop. They are apart
// from the file's reading and writing so that those, and the language choice
// that reads the file, can be used without the application (the launcher
// does, and loads none of the shell).

#include "einstellungen/einstellungen.hpp"

namespace morvane {

std::optional<std::filesystem::path> einstellungen_pfad(mv::App& app) {
    auto ordner = app.config_dir();
    if (ordner.empty()) return std::nullopt;
    return ordner / einstellungen_datei;
}

mv::Json laden(mv::App& app) { return laden_aus(einstellungen_pfad(app)); }

std::optional<mv::Json> gespeicherte_sprache(mv::App& app) { return gespeicherte_sprache_aus(einstellungen_pfad(app)); }

mv::Result<void> setzen(mv::App& app, const std::string& key, const mv::Json& value) {
    return setzen_in(einstellungen_pfad(app), key, value);
}

std::vector<std::string> unterstuetzte_einstellungen() { return {"autostart"}; }

namespace {

bool angeboten(const std::string& key) {
    for (const auto& k : unterstuetzte_einstellungen())
        if (k == key) return true;
    return false;
}

mv::Json ergebnis(bool ok, const char* grund) {
    // An ordered object keeps "ok" before "reason" in the compact answer.
    mv::Json j = mv::Json::object();
    j["ok"] = ok;
    if (!ok) j["reason"] = grund;
    return j;
}

}  // namespace

mv::Result<mv::Json> get_shell_setting(mv::App& app, const std::string& key) {
    if (!angeboten(key)) return mv::error("unbekannte Einstellung: " + key);
    // A registration the desktop cannot start from (its program is gone)
    // is neither on nor off: reading it as off would hide that it is broken.
    const mv::LoginItemStatus status = app.login_item_status();
    if (status == mv::LoginItemStatus::NotFound) return mv::error("error");
    return mv::Json(status == mv::LoginItemStatus::Enabled);
}

mv::Result<mv::Json> set_shell_setting(mv::App& app, const std::string& key, const mv::Json& value) {
    if (!angeboten(key)) return mv::error("unbekannte Einstellung: " + key);
    if (!value.is_boolean())
        return mv::error("ungültiger Wert für " + key + ": " + value.dump(-1, ' ', false, mv::Json::error_handler_t::replace));
    using S = mv::LoginItemStatus;
    const bool an = value.get<bool>();
    const S vorher = app.login_item_status();
    // The outcome is judged by the status read afterwards alone; the call's
    // own error adds nothing to it.
    if (an && vorher != S::Enabled) (void)app.register_login_item();
    // A registration that cannot start anything is removed too: should its
    // program come back, it would start again although switched off.
    if (!an && vorher != S::NotRegistered) (void)app.unregister_login_item();
    const S nachher = app.login_item_status();
    if (an) {
        if (nachher == S::Enabled) return ergebnis(true, nullptr);
        return ergebnis(false, nachher == S::RequiresApproval ? "approval" : "error");
    }
    if (nachher == S::Enabled) return ergebnis(false, "error");
    return ergebnis(true, nullptr);
}

std::string close_request_answer(const std::string& answer) {
    if (answer == "quit" || answer == "tray" || answer == "cancel") return "unavailable";
    return "ungültige Antwort: " + answer;
}

}  // namespace morvane
