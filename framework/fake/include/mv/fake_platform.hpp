#pragma once

// An in-memory platform for tests: windows are records, the main loop is a
// queue the test drains, and every desktop call is recorded. The test thread
// is the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mv/platform.hpp"

namespace mv::fake {

struct FakeWindow {
    WindowSpec spec;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::string url;
    std::vector<std::string> evaluated;
    WindowGeometry geometry;
    int show_calls = 0;
};

class FakePlatform final : public Platform {
public:
    FakePlatform();

    // Test controls (main thread).
    // Runs posted tasks until none is left; answers how many ran.
    int drain();
    // Waits until a task was posted (from a worker) and drains; false on time-out.
    bool drain_until(const std::function<bool()>& done, int timeout_ms = 5000);
    // A user click on the close button: asks the framework and destroys the
    // window unless it was kept.
    void user_close(const std::string& label);
    void reopen() { events_->on_reopen(); }
    void open_urls(std::vector<std::string> urls) { events_->on_open_urls(std::move(urls)); }
    PlatformEvents& events() { return *events_; }
    FakeWindow* find(const std::string& label);

    std::optional<int> quit_code;
    bool relaunched = false;
    std::vector<std::string> opened_urls;
    bool open_url_fails = false;
    std::optional<std::string> https_handler_name;
    std::optional<std::string> exe_path = std::string("/usr/bin/morvane");
    std::filesystem::path data_directory = "/tmp/mv-fake/data";
    std::filesystem::path config_directory = "/tmp/mv-fake/config";
    std::optional<std::string> notification_identity;
    std::vector<std::string> launch_links;
    bool fail_next_window = false;
    bool fail_visibility = false;
    int app_shown = 0;

    // Platform
    void set_events(PlatformEvents* events) override { events_ = events; }
    void post(Task task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    int run() override;
    void quit(int code) override { quit_code = code; }
    Result<void> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }
    std::vector<std::string> window_labels() const override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) const override;
    Result<void> close(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> evaluate_script(const std::string& label, const std::string& script) override;
    Result<WindowGeometry> geometry(const std::string& label) const override;
    void show_application() override { ++app_shown; }
    Result<void> open_url(const std::string& url) override;
    std::optional<std::string> default_https_handler_name() override { return https_handler_name; }
    std::optional<std::string> executable_path() const override { return exe_path; }
    std::filesystem::path data_dir() const override { return data_directory; }
    std::filesystem::path config_dir() const override { return config_directory; }
    void set_notification_identity(const std::string& identity) override { notification_identity = identity; }
    std::vector<std::string> launch_urls() const override { return launch_links; }
    void relaunch() override { relaunched = true; }
    Result<std::optional<std::string>> secret_lookup(const std::string& service, const std::string& account) override;
    Result<void> secret_store(const std::string& service, const std::string& account, const std::string& value) override;
    Result<void> secret_clear(const std::string& service, const std::string& account) override;
    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override;

    // The keyring: (service, account) -> value; `keyring_fails` makes every call fail.
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    bool keyring_fails = false;
    int keyring_calls = 0;
    // The save dialog: the proposed names seen, and the answer it gives.
    std::vector<std::string> proposed_names;
    std::optional<Result<std::string>> dialog_answer;

private:
    std::thread::id main_;
    PlatformEvents* events_ = nullptr;
    std::map<std::string, FakeWindow> windows_;
    std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<Task> queue_;
    mutable std::mutex opened_mutex_;
    std::mutex secrets_mutex_;
};

}  // namespace mv::fake
