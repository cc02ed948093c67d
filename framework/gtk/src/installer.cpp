#include "installer.hpp"

#include <glib.h>

#include <string_view>

namespace mv::gtk {

Result<void> InstallerBackend::swap_as_administrator(const std::filesystem::path& helper,
                                                     const std::filesystem::path& extraction,
                                                     const std::filesystem::path& installed,
                                                     const std::filesystem::path& backup) {
    // Every path is an argument of its own: no shell reads them, so no
    // quote, space or semicolon in a path can change what runs.
    std::string args[] = {elevation_program_, helper.string(), extraction.string(), installed.string(),
                          backup.string()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* err = nullptr;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status,
                      &err)) {
        std::string text = err ? err->message : "cannot start the elevation program";
        g_clear_error(&err);
        return error(text);
    }
    std::string output = out ? out : "";
    g_free(out);
    const bool exited = g_spawn_check_wait_status(status, &err);
    g_clear_error(&err);
    if (!exited) {
        // The elevation program answers 126 when the prompt was dismissed
        // and 127 when the user may not act as administrator.
        return error("the replacement as administrator did not happen");
    }
    std::string_view first = std::string_view(output).substr(0, output.find('\n'));
    if (first != "swapped" && first != "failed") return error("the swap helper gave no answer");
    return {};
}

}  // namespace mv::gtk
