#pragma once

// The desktop backend: GIO's default handlers for links, the XDG folders
// and the program's own path.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mv/gtk_platform.hpp"
#include "mv/ports/application.hpp"
#include "mv/ports/desktop.hpp"

namespace mv::gtk {

// The running program's file, read from /proc; nothing when it cannot be
// read.
std::optional<std::filesystem::path> read_executable_link();

class DesktopBackend final : public DesktopPort {
public:
    DesktopBackend(const GtkPlatformOptions& options, ApplicationPort& application);

    Result<void> open_url(const std::string& url) override;
    std::optional<std::string> default_https_handler_name() override;
    std::optional<std::string> executable_path() const override;
    std::filesystem::path data_dir() const override;
    std::filesystem::path config_dir() const override;
    std::filesystem::path cache_dir() const;
    // The locale list as GLib orders it: LANGUAGE, then LC_ALL, LC_MESSAGES
    // and LANG.
    std::optional<std::vector<std::string>> preferred_languages() const override;

private:
    std::string identifier_;
    ApplicationPort& application_;
};

}  // namespace mv::gtk
