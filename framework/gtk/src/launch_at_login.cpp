#include "launch_at_login.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "desktop.hpp"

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
    const auto tmp = path.parent_path() / (path.filename().string() + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return system_error(tmp, errno);
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return system_error(tmp, err);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    const bool synced = ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && synced) err = errno;
    else if (synced) err = 0;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return system_error(tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return system_error(path, err);
    }
    return {};
}

Result<void> LaunchAtLoginBackend::unregister_item() {
    const auto path = entry_path();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(path, errno);
    return {};
}

}  // namespace mv::gtk
