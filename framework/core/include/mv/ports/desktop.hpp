#pragma once

// The desktop around the program: opening links with their default handler,
// the name of the default web browser, and the program's own folders and
// path.
//
// Threads: any thread, except default_https_handler_name(), which is called
// on the main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mv/result.hpp"

namespace mv {

class DesktopPort {
public:
    virtual ~DesktopPort() = default;

    // Opens the link with the desktop's default handler for its scheme.
    // Fails when no handler takes it.
    virtual Result<void> open_url(const std::string& url) = 0;
    // The display name of the default https handler; nothing when there is
    // none or it has no name.
    virtual std::optional<std::string> default_https_handler_name() = 0;
    // The running program's file; nothing when it cannot be read.
    virtual std::optional<std::string> executable_path() const = 0;
    virtual std::filesystem::path data_dir() const = 0;
    virtual std::filesystem::path config_dir() const = 0;
    // The user's preferred languages as locale tags, most preferred first;
    // nothing when the desktop states none.
    virtual std::optional<std::vector<std::string>> preferred_languages() const = 0;
};

}  // namespace mv
