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

std::optional<mv::Json> gespeicherte_sprache_aus(const std::optional<std::filesystem::path>& pfad) {
    auto objekt = laden_aus(pfad);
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

}  // namespace morvane
