#include "launch_at_login.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop.hpp"
#include "desktop_entry.hpp"
#include "gobject_ptr.hpp"
#include "mv/bounded_file.hpp"
#include "mv/durable_file.hpp"

namespace mv::gtk {

namespace {

// An autostart entry larger than this is not read. The entry written here
// takes a few hundred bytes; a desktop's own entries with every translation
// of their name stay far below it.
constexpr std::size_t max_entry_size = 1 << 20;

// The kernel's name for a running program whose file was removed or
// replaced since it started.
constexpr std::string_view deleted_suffix = " (deleted)";

// Whether the desktop's own loader takes the entry: it refuses one whose
// program is missing or not executable, and one whose path it cannot read
// back (it looks the program up before undoing the doubled '%').
bool desktop_loads(GKeyFile* file) {
    return static_cast<bool>(GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_keyfile(file)));
}

Unexpected<std::string> system_error(const std::filesystem::path& path, int err) {
    return error(path.string() + ": " + std::strerror(err));
}

}  // namespace

LaunchAtLoginBackend::LaunchAtLoginBackend(const GtkPlatformOptions& options,
                                           std::optional<std::filesystem::path> program)
    : identifier_(options.identifier), product_name_(options.product_name), program_(std::move(program)) {}

Result<std::filesystem::path> autostart_program(const std::optional<std::filesystem::path>& at_start) {
    if (!at_start || !at_start->is_absolute()) return error("the running program's path cannot be read");
    // The kernel marks the path of a program whose file was replaced after
    // it started; without the mark it is where the program was installed,
    // and the program there now is the one to start.
    std::string path = at_start->string();
    if (path.ends_with(deleted_suffix)) path.resize(path.size() - deleted_suffix.size());
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return error("the program's path cannot be written in a desktop entry");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return error(path + ": the program is no longer there");
    return std::filesystem::path(path);
}

std::filesystem::path LaunchAtLoginBackend::entry_path() const {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (identifier_ + ".desktop");
}

LoginItemStatus LaunchAtLoginBackend::status() {
    // The entry is read without waiting on what lies at its path: a FIFO
    // there would otherwise hold the background worker that asks until a
    // writer comes. Something that is there but cannot be read starts
    // nothing and is not switched off either.
    auto text = read_file_bounded(entry_path(), max_entry_size);
    if (!text) {
        switch (text.error()) {
            case FileReadFailure::Missing: return LoginItemStatus::NotRegistered;
            case FileReadFailure::Unreadable:
            case FileReadFailure::TooLarge: return LoginItemStatus::NotFound;
        }
    }
    GKeyFile* file = g_key_file_new();
    const bool loaded = g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr);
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
    // An entry that names a program which is gone (removed, or installed
    // elsewhere since) starts nothing: it is neither on nor off.
    const bool works = enabled && desktop_loads(file);
    g_key_file_free(file);
    if (!enabled) return LoginItemStatus::NotRegistered;
    return works ? LoginItemStatus::Enabled : LoginItemStatus::NotFound;
}

Result<void> LaunchAtLoginBackend::register_item() {
    auto program = autostart_program(program_);
    if (!program) return unexpected(program.error());

    GKeyFile* file = g_key_file_new();
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, product_name_.c_str());
    g_key_file_set_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          desktop_exec_argument(program->string()).c_str());
    if (!desktop_loads(file)) {
        g_key_file_free(file);
        return error(program->string() + ": the desktop cannot start a program at this path");
    }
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
