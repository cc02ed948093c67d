#pragma once

// Launch at login through the XDG autostart folder: an entry named after
// the identifier in the user's autostart folder, starting the running
// program. Desktops that follow the autostart rules (and systemd's
// generator) start it at the next login.

#include <filesystem>
#include <string>

#include "mv/gtk_platform.hpp"
#include "mv/ports/launch_at_login.hpp"

namespace mv::gtk {

class LaunchAtLoginBackend final : public LaunchAtLoginPort {
public:
    explicit LaunchAtLoginBackend(const GtkPlatformOptions& options);

    // Enabled while the user's entry exists and is not marked hidden;
    // otherwise not registered. No desktop asks for approval here.
    LoginItemStatus status() override;
    // Writes the entry through a temporary file and one rename.
    Result<void> register_item() override;
    // Deletes the user's entry: the one switch every autostart
    // implementation honours.
    Result<void> unregister_item() override;

    std::filesystem::path entry_path() const;

private:
    std::string identifier_;
    std::string product_name_;
};

}  // namespace mv::gtk
