#include "einstellungen/einstellungen.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mv/utf8.hpp"

namespace morvane {

namespace {

bool ist_utf8(std::string_view text) { return mv::utf8::encode(mv::utf8::decode_lossy(text)) == text; }

// Whether arrays and objects nest no deeper than the limit. Brackets inside
// strings do not count; the text is known to be UTF-8 here.
bool tiefe_erlaubt(std::string_view text) {
    int tiefe = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++tiefe > einstellungen_tiefe) return false;
        } else if (c == ']' || c == '}') {
            --tiefe;
        }
    }
    return true;
}

std::optional<std::string> datei_lesen(const std::filesystem::path& pfad) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > einstellungen_grenze) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

mv::Unexpected<std::string> systemfehler(const std::string& was, int err) {
    return mv::error(was + ": " + std::strerror(err));
}

// Writes all of `text` to `fd`, retrying short writes.
bool alles_schreiben(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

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
    auto text = datei_lesen(*pfad);
    if (!text || !ist_utf8(*text) || !tiefe_erlaubt(*text)) return leer;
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
    if (!ist_utf8(key)) return mv::error("Einstellungsname ist kein UTF-8");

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

    const auto tmp = ordner / einstellungen_tmp;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return systemfehler(tmp.string(), errno);
    // The data must be on the disk before the rename is: otherwise a power
    // loss right after the rename can leave an empty settings file in place
    // of the old one.
    if (!alles_schreiben(fd, text) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return systemfehler(tmp.string(), err);
    }
    if (::close(fd) != 0) return systemfehler(tmp.string(), errno);
    if (::rename(tmp.c_str(), pfad->c_str()) != 0) return systemfehler(pfad->string(), errno);
    // Make the rename itself durable; a failure here leaves a complete file
    // either way, so it is not reported.
    if (const int dir = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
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
