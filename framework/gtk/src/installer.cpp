#include "installer.hpp"

#include <glib.h>

#include <string_view>

namespace mv::gtk {

namespace {

std::string first_line(const gchar* text) {
    std::string_view all = text ? text : "";
    return std::string(all.substr(0, all.find('\n')));
}

}  // namespace

Result<void> InstallerBackend::swap_as_administrator(const std::filesystem::path& helper,
                                                     const std::filesystem::path& extraction,
                                                     const std::filesystem::path& installed) {
    // Every path is an argument of its own: no shell reads them, so no
    // quote, space or semicolon in a path can change what runs.
    std::string args[] = {elevation_program_, helper.string(), extraction.string(), installed.string()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    gchar* out = nullptr;
    gchar* err_out = nullptr;
    gint status = 0;
    GError* err = nullptr;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err_out, &status, &err)) {
        std::string text = err ? err->message : "cannot start the elevation program";
        g_clear_error(&err);
        return error(text);
    }
    const std::string answer = first_line(out);
    const std::string reason = first_line(err_out);
    g_free(out);
    g_free(err_out);
    const bool exited = g_spawn_check_wait_status(status, &err);
    g_clear_error(&err);
    if (!exited) {
        // The elevation program answers 126 when the prompt was dismissed
        // and 127 when the user may not act as administrator; the helper's
        // own refusal comes with its reason.
        return error("the replacement as administrator did not happen" + (reason.empty() ? "" : ": " + reason));
    }
    if (answer != "swapped" && answer != "failed") return error("the swap helper gave no answer");
    return {};
}

}  // namespace mv::gtk
