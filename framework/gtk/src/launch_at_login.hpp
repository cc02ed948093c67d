#pragma once

// Launch at login through the XDG autostart folder: an entry named after
// the identifier in the user's autostart folder, starting the running
// program. Desktops that follow the autostart rules (and systemd's
// generator) start it at the next login.

#include <filesystem>
#include <optional>
#include <string>

#include "mv/gtk_platform.hpp"
#include "desktop.hpp"
#include "mv/ports/launch_at_login.hpp"

namespace mv::gtk {

// The program an autostart entry names: the path the running program had
// when it started. An update that swaps the application folder moves the
// running copy away and puts the new one at that path, so the path read
// later would name the old copy, or one that is gone. Fails when the path
// is unknown, is no UTF-8, or names no executable file any more.
Result<std::filesystem::path> autostart_program(const std::optional<std::filesystem::path>& at_start);

class LaunchAtLoginBackend final : public LaunchAtLoginPort {
public:
    // `program` is the running program's path as it was at start.
    explicit LaunchAtLoginBackend(const GtkPlatformOptions& options,
                                  std::optional<std::filesystem::path> program = read_executable_link());

    // Enabled while the user's entry exists, is not marked hidden and the
    // desktop can start what it names; an entry that cannot start anything,
    // or something at its path that cannot be read (no regular file, or far
    // larger than any entry), is NotFound; otherwise not registered. Answers
    // at once whatever lies at the path. No desktop asks for approval here.
    LoginItemStatus status() override;
    // Writes the entry through a temporary file and one rename. Refuses,
    // writing nothing, when the program is gone or the desktop could not
    // start it from the entry.
    Result<void> register_item() override;
    // Deletes the user's entry: the one switch every autostart
    // implementation honours.
    Result<void> unregister_item() override;

    std::filesystem::path entry_path() const;

private:
    std::string identifier_;
    std::string product_name_;
    std::optional<std::filesystem::path> program_;
};

}  // namespace mv::gtk
