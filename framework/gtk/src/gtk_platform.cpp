#include "mv/gtk_platform.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "application.hpp"
#include "gobject_ptr.hpp"
#include "desktop.hpp"
#include "dialogs.hpp"
#include "documents.hpp"
#include "installer.hpp"
#include "keyring.hpp"
#include "launch_at_login.hpp"
#include "menu.hpp"
#include "mv/gtk/notifications.hpp"
#include "windows.hpp"

namespace mv::gtk {

namespace {

class GtkPlatformImpl final : public GtkPlatform {
public:
    explicit GtkPlatformImpl(const GtkPlatformOptions& options)
        : application_(options), desktop_(options, application_), windows_(options, application_, desktop_),
          dialogs_(application_, &windows_), installer_(options.elevation_program), menu_(application_),
          launch_at_login_(options) {}

    Platform ports() override {
        return {.application = &application_,
                .windows = &windows_,
                .desktop = &desktop_,
                .keyring = &keyring_,
                .dialogs = &dialogs_,
                .documents = &documents_,
                .installer = &installer_,
                .notifications = notifications_.get(),
                .menu = &menu_,
                .launch_at_login = &launch_at_login_};
    }

private:
    // In the order they depend on each other: they are destroyed in reverse,
    // so the windows close before the application they belong to.
    ApplicationBackend application_;
    DesktopBackend desktop_;
    WindowsBackend windows_;
    KeyringBackend keyring_;
    DialogsBackend dialogs_;
    DocumentsBackend documents_;
    InstallerBackend installer_;
    MenuBackend menu_;
    LaunchAtLoginBackend launch_at_login_;
    std::unique_ptr<NotificationsPort> notifications_ = make_notifications();
};

// Whether another instance of the program already runs in this session. A
// start that finds one only hands its links over and ends, which needs no
// display; without a session bus there is no other instance to find.
bool another_instance_runs(const std::string& identifier) {
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr failure(raw_error);
    if (!bus) return false;
    raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &raw_error);
    GErrorPtr call_failure(raw_error);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Opens the display the windows will show on. GTK would otherwise find out
// only when the application starts, and end the process with a warning of
// its own; this way the failure is the program's one line, naming the
// display it could not open.
Result<void> open_display() {
    if (gtk_init_check(nullptr, nullptr)) return {};
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 && *x11;
    const bool has_wayland = wayland && *wayland;
    if (!has_x11 && !has_wayland) return error("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    std::string named;
    if (has_wayland) named += std::string("the Wayland display \"") + wayland + "\"";
    if (has_x11) named += std::string(has_wayland ? " or " : "") + "the X display \"" + x11 + "\"";
    return error("cannot open " + named);
}

}  // namespace

Result<std::unique_ptr<GtkPlatform>> make_platform(const GtkPlatformOptions& options) {
    if (!g_application_id_is_valid(options.identifier.c_str()))
        return error("\"" + options.identifier + "\" is not a valid application id");
    // The DMA-BUF renderer leaves windows blank on some graphics stacks;
    // a value the user set is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (options.needs_display && !another_instance_runs(options.identifier)) {
        if (auto opened = open_display(); !opened) return unexpected(opened.error());
    }
    // The windows' class on X11, which the desktop entry names so that docks
    // and start-up feedback tie the windows to it. GTK derives it from the
    // executable's file name when it opens the display; set after that, it
    // is the product name whatever the program file is called.
    gdk_set_program_class(options.product_name.c_str());
    static std::once_flag named;
    std::call_once(named, [&] { g_set_application_name(options.product_name.c_str()); });
    return std::unique_ptr<GtkPlatform>(std::make_unique<GtkPlatformImpl>(options));
}

}  // namespace mv::gtk
