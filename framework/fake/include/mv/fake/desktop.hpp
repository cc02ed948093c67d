#pragma once

// The fake desktop: links opened are recorded, folders and names are set by
// the test.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mv/ports/desktop.hpp"

namespace mv::fake {

class FakeDesktop final : public DesktopPort {
public:
    // Test controls.
    std::vector<std::string> opened_urls;
    bool open_url_fails = false;
    std::optional<std::string> https_handler_name;
    std::optional<std::string> exe_path = std::string("/usr/bin/morvane");
    std::filesystem::path data_directory = "/tmp/mv-fake/data";
    std::filesystem::path config_directory = "/tmp/mv-fake/config";
    std::optional<std::vector<std::string>> languages;
    // Runs once, the next time the languages are asked for, before they are
    // answered: a test's way into the middle of a caller's work.
    mutable std::function<void()> on_languages_asked;

    // DesktopPort
    Result<void> open_url(const std::string& url) override;
    std::optional<std::string> default_https_handler_name() override { return https_handler_name; }
    std::optional<std::string> executable_path() const override { return exe_path; }
    std::filesystem::path data_dir() const override { return data_directory; }
    std::filesystem::path config_dir() const override { return config_directory; }
    std::optional<std::vector<std::string>> preferred_languages() const override {
        if (auto hook = std::exchange(on_languages_asked, nullptr)) hook();
        return languages;
    }

private:
    std::mutex opened_mutex_;
};

}  // namespace mv::fake
