/*
 * Implements the desktop port with GIO and GLib: a link opens in its default handler through
 * call_on_main, the https handler's name comes from GIO's default for that scheme, and each XDG
 * user folder gets the identifier appended. The program's path is read again from /proc/self/exe
 * on every call.
 */
#include "desktop.hpp"

#include <gio/gio.h>

#include <cassert>

#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "mv/locale_languages.hpp"

namespace mv::gtk {

std::optional<std::filesystem::path> read_executable_link() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed read and an empty target both give nothing, so callers never get an empty path.
    if (ec || path.empty()) return std::nullopt;
    return path;
}

DesktopBackend::DesktopBackend(const GtkPlatformOptions& options, ApplicationPort& application)
    : identifier_(options.identifier), application_(application) {}

Result<void> DesktopBackend::open_url(const std::string& url) {
    // The url is captured by copy, so the task holds its own string on whatever thread runs it.
    return call_on_main(application_, [url]() -> Result<void> {
        GError* raw_error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
        // GIO may fail without setting an error, and the message then says that no application
        // handles the link.
        GErrorPtr failure(raw_error);
        return error(std::string("the link could not be opened: ") +
                     (failure ? failure->message : "no application handles it"));
    });
}

std::optional<std::string> DesktopBackend::default_https_handler_name() {
    assert(application_.on_main_thread());
    auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("https"));
    if (!handler) return std::nullopt;
    const char* name = g_app_info_get_display_name(handler.get());
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> DesktopBackend::executable_path() const {
    auto path = read_executable_link();
    if (!path) return std::nullopt;
    return path->string();
}

std::filesystem::path DesktopBackend::data_dir() const {
    return std::filesystem::path(g_get_user_data_dir()) / identifier_;
}

std::filesystem::path DesktopBackend::config_dir() const {
    return std::filesystem::path(g_get_user_config_dir()) / identifier_;
}

std::filesystem::path DesktopBackend::cache_dir() const {
    return std::filesystem::path(g_get_user_cache_dir()) / identifier_;
}

std::optional<std::vector<std::string>> DesktopBackend::preferred_languages() const {
    return locale_languages([](const char* name) { return g_getenv(name); });
}

}  // namespace mv::gtk
