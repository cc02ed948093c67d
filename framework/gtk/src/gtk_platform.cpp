#include "mv/gtk_platform.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "application.hpp"
#include "desktop.hpp"
#include "dialogs.hpp"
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
          dialogs_(application_), installer_(options.elevation_program), menu_(application_),
          launch_at_login_(options) {}

    Platform ports() override {
        return {.application = &application_,
                .windows = &windows_,
                .desktop = &desktop_,
                .keyring = &keyring_,
                .dialogs = &dialogs_,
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
    InstallerBackend installer_;
    MenuBackend menu_;
    LaunchAtLoginBackend launch_at_login_;
    std::unique_ptr<NotificationsPort> notifications_ = make_notifications();
};

}  // namespace

Result<std::unique_ptr<GtkPlatform>> make_platform(const GtkPlatformOptions& options) {
    if (!g_application_id_is_valid(options.identifier.c_str()))
        return error("\"" + options.identifier + "\" is not a valid application id");
    // The DMA-BUF renderer leaves windows blank on some graphics stacks;
    // a value the user set is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    static std::once_flag named;
    std::call_once(named, [&] { g_set_application_name(options.product_name.c_str()); });
    return std::unique_ptr<GtkPlatform>(std::make_unique<GtkPlatformImpl>(options));
}

}  // namespace mv::gtk
