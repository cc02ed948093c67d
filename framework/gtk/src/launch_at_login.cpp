#include "launch_at_login.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "desktop.hpp"
#include "mv/durable_file.hpp"

namespace mv::gtk {

namespace {

// Quotes a program path for the Exec key: inside double quotes, the
// characters '"', '`', '$' and '\' are escaped with a backslash, and '%'
// is doubled because Exec gives it a meaning of its own.
std::string exec_quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Unexpected<std::string> system_error(const std::filesystem::path& path, int err) {
    return error(path.string() + ": " + std::strerror(err));
}

}  // namespace

LaunchAtLoginBackend::LaunchAtLoginBackend(const GtkPlatformOptions& options)
    : identifier_(options.identifier), product_name_(options.product_name) {}

std::filesystem::path LaunchAtLoginBackend::entry_path() const {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (identifier_ + ".desktop");
}

LoginItemStatus LaunchAtLoginBackend::status() {
    GKeyFile* file = g_key_file_new();
    const bool loaded = g_key_file_load_from_file(file, entry_path().c_str(), G_KEY_FILE_NONE, nullptr);
    bool enabled = false;
    if (loaded && g_key_file_has_group(file, G_KEY_FILE_DESKTOP_GROUP)) {
        // A missing or unreadable Hidden key means visible. The GNOME key
        // X-GNOME-Autostart-enabled does not count: systemd's generator
        // starts such an entry all the same.
        GError* failure = nullptr;
        const gboolean hidden =
            g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &failure);
        if (failure) g_error_free(failure);
        enabled = !hidden;
    }
    g_key_file_free(file);
    return enabled ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
}

Result<void> LaunchAtLoginBackend::register_item() {
    auto program = read_executable_link();
    if (!program) return error("the running program's path cannot be read");

    GKeyFile* file = g_key_file_new();
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, product_name_.c_str());
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          exec_quoted(program->string()).c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    const std::string text(data, length);
    g_free(data);

    const auto path = entry_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return error(path.parent_path().string() + ": " + ec.message());
    // Desktop entries are readable by everyone, as the desktop's own are.
    return write_file_durably(path, text, 0644);
}

Result<void> LaunchAtLoginBackend::unregister_item() {
    const auto path = entry_path();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(path, errno);
    return {};
}

}  // namespace mv::gtk
