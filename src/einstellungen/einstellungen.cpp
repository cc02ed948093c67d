#include "einstellungen/einstellungen.hpp"

#include "mv/bounded_file.hpp"
#include "mv/channel_limits.hpp"
#include "mv/durable_file.hpp"
#include "mv/utf8.hpp"

namespace morvane {

std::mutex& schreibsperre() {
    static std::mutex sperre;
    return sperre;
}

std::optional<std::filesystem::path> einstellungen_pfad(mv::App& app) {
    auto ordner = app.config_dir();
    if (ordner.empty()) return std::nullopt;
    return ordner / einstellungen_datei;
}

mv::Json laden_aus(const std::optional<std::filesystem::path>& pfad) {
    auto leer = mv::Json::object();
    if (!pfad) return leer;
    // A file that is missing, no regular file or too large is read as
    // empty at once: a FIFO put there never makes the reader wait.
    auto text = mv::read_file_bounded(*pfad, einstellungen_grenze);
    if (!text || !mv::utf8::is_valid(*text) || !mv::json_depth_within(*text, einstellungen_tiefe)) return leer;
    auto wert = mv::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!wert.is_object()) return leer;
    return wert;
}

mv::Json laden(mv::App& app) { return laden_aus(einstellungen_pfad(app)); }

std::optional<mv::Json> gespeicherte_sprache(mv::App& app) {
    auto objekt = laden(app);
    auto it = objekt.find("language");
    if (it == objekt.end()) return std::nullopt;
    return *it;
}

std::string gespeicherte_form(const mv::Json& object) {
    // The object type keeps its members in a map ordered by std::less on the
    // names, which is ascending byte order.
    return object.dump(2);
}

mv::Result<void> setzen_in(const std::optional<std::filesystem::path>& pfad, const std::string& key,
                           const mv::Json& value) {
    std::lock_guard lock(schreibsperre());
    if (!pfad) return mv::error(kein_konfigurationsordner);
    if (!mv::utf8::is_valid(key)) return mv::error("Einstellungsname ist kein UTF-8");

    mv::Json objekt = laden_aus(pfad);
    objekt[key] = value;

    const auto ordner = pfad->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(ordner, ec);
    if (ec) return mv::error(ordner.string() + ": " + ec.message());

    std::string text;
    try {
        text = gespeicherte_form(objekt);
    } catch (const std::exception& e) {
        // Only a value holding text that is not UTF-8 can fail here.
        return mv::error(e.what());
    }

    // Through a temporary file of this process and one rename: a reader sees
    // the old or the new file in full, and a link planted in the folder is
    // never written through. The file is the user's own, readable as their
    // other settings are.
    return mv::write_file_durably(*pfad, text, 0666);
}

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
