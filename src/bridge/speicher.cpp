#include "bridge/speicher.hpp"

#include "mv/build_settings.hpp"
#include "mv/durable_file.hpp"
#include "mv/utf8.hpp"

namespace morvane {

mv::Result<SchluesselbundEintrag> schluesselbund_eintrag(std::string_view key) {
    if (key.empty() || key.size() > 64) return mv::error("key");
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return mv::error("key");
    }
    return SchluesselbundEintrag{"com.morvane.desktop." + std::string(mv::build_settings::stage), std::string(key)};
}

mv::Result<std::optional<std::string>> secure_get(mv::App& app, const std::string& key) {
    auto item = schluesselbund_eintrag(key);
    if (!item) return mv::error(item.error());
    auto value = app.secret_lookup(item->service, item->account);
    if (!value) return mv::error("keychain");
    // A stored value that is not text cannot be handed to the page as one.
    if (*value && mv::utf8::encode(mv::utf8::decode_lossy(**value)) != **value) return mv::error("keychain");
    return *value;
}

mv::Result<void> secure_set(mv::App& app, const std::string& key, const std::string& value) {
    if (value.size() > wert_grenze) return mv::error("too large");
    auto item = schluesselbund_eintrag(key);
    if (!item) return mv::error(item.error());
    if (!app.secret_store(item->service, item->account, value)) return mv::error("keychain");
    return {};
}

mv::Result<void> secure_remove(mv::App& app, const std::string& key) {
    auto item = schluesselbund_eintrag(key);
    if (!item) return mv::error(item.error());
    if (!app.secret_clear(item->service, item->account)) return mv::error("keychain");
    return {};
}

std::string dateiname_bereinigen(std::string_view name) {
    std::u32string kept;
    for (char32_t c : mv::utf8::decode_lossy(name)) {
        if (c == U'/' || c == U':' || c == U'\\' || c == 0) continue;
        kept.push_back(c);
        if (kept.size() == 120) break;
    }
    if (kept.empty()) return "Morvane.txt";
    return mv::utf8::encode(kept);
}

mv::Result<bool> save_file(mv::App& app, const std::string& fenster, const std::string& name,
                           const std::string& text) {
    auto choice = app.save_dialog(dateiname_bereinigen(name), fenster);
    if (!choice) return false;
    if (!*choice) return mv::error("path");
    // The user's document is saved as the desktop's editors save it: the
    // file the user chose stays that file (a link still leads to it, other
    // names of it see the new text, its owner stays), in a folder the user
    // may not write as well.
    if (!app.save_document(**choice, text)) return mv::error("write");
    // Documents were once saved through the durable writer, and a save that
    // a crash cut short left its temporary file beside the document.
    mv::remove_durable_leftovers(**choice);
    return true;
}

}  // namespace morvane
