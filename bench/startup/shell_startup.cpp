/*
 * bench_shell_startup: the shell's start-up, timed by the rules of
 * bench_minimal_webkit so that the two can be compared.
 *
 * It runs what the shell's own entry runs (the context on its thread, the
 * GTK platform, the start-up configuration, the main loop) with two
 * differences that stay outside the product: it carries the stand-in web
 * client with one statement put before "/app/main.js" that calls the command
 * "mvbench_ready", and it wraps the GTK platform in a forwarding platform
 * that notes when that call arrives, prints the figures of startup_clock.hpp
 * and ends the main loop. The shell's dispatcher answers the unknown command
 * as it answers any other; the call only marks the moment the page's first
 * script ran, as the minimal program's fetch does.
 *
 * Exits with status 0, or 1 when the call did not arrive within 30 s.
 * Run it under a display and a session bus in a throw-away HOME, as
 * bench/startup/run does; it creates the shell's data folders there.
 */

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/gtk_platform.hpp"
#include "startup_clock.hpp"

namespace {

constexpr const char* ready_command = "mvbench_ready";
constexpr auto time_limit = std::chrono::seconds(30);

struct timespec main_started;

// Forwards everything to the real backend; the first "mvbench_ready" call
// takes the time and ends the main loop once the call is on its way.
class TimedPlatform final : public mv::Platform, private mv::PlatformEvents {
public:
    explicit TimedPlatform(mv::Platform& inner) : inner_(inner) {}
    bool reported() const { return reported_.load(); }

    void set_events(mv::PlatformEvents* events) override {
        outer_ = events;
        inner_.set_events(events ? this : nullptr);
    }
    void post(mv::Task task) override { inner_.post(std::move(task)); }
    bool on_main_thread() const override { return inner_.on_main_thread(); }
    int run() override { return inner_.run(); }
    void quit(int code) override { inner_.quit(code); }
    mv::Result<void> create_window(const mv::WindowSpec& spec) override { return inner_.create_window(spec); }
    bool has_window(const std::string& label) const override { return inner_.has_window(label); }
    std::vector<std::string> window_labels() const override { return inner_.window_labels(); }
    mv::Result<void> show(const std::string& label) override { return inner_.show(label); }
    mv::Result<void> hide(const std::string& label) override { return inner_.hide(label); }
    mv::Result<void> unminimize(const std::string& label) override { return inner_.unminimize(label); }
    mv::Result<void> focus(const std::string& label) override { return inner_.focus(label); }
    mv::Result<bool> is_visible(const std::string& label) const override { return inner_.is_visible(label); }
    mv::Result<void> set_title(const std::string& label, const std::string& title) override {
        return inner_.set_title(label, title);
    }
    mv::Result<std::string> title(const std::string& label) const override { return inner_.title(label); }
    mv::Result<void> close(const std::string& label) override { return inner_.close(label); }
    mv::Result<void> navigate(const std::string& label, const std::string& url) override {
        return inner_.navigate(label, url);
    }
    mv::Result<void> evaluate_script(const std::string& label, const std::string& script) override {
        return inner_.evaluate_script(label, script);
    }
    mv::Result<mv::WindowGeometry> geometry(const std::string& label) const override { return inner_.geometry(label); }
    void show_application() override { inner_.show_application(); }
    mv::Result<void> open_url(const std::string& url) override { return inner_.open_url(url); }
    std::optional<std::string> default_https_handler_name() override { return inner_.default_https_handler_name(); }
    std::optional<std::string> executable_path() const override { return inner_.executable_path(); }
    std::filesystem::path data_dir() const override { return inner_.data_dir(); }
    std::filesystem::path config_dir() const override { return inner_.config_dir(); }
    void set_notification_identity(const std::string& identity) override { inner_.set_notification_identity(identity); }
    std::vector<std::string> launch_urls() const override { return inner_.launch_urls(); }
    void relaunch() override { inner_.relaunch(); }
    mv::Result<std::optional<std::string>> secret_lookup(const std::string& s, const std::string& a) override {
        return inner_.secret_lookup(s, a);
    }
    mv::Result<void> secret_store(const std::string& s, const std::string& a, const std::string& v) override {
        return inner_.secret_store(s, a, v);
    }
    mv::Result<void> secret_clear(const std::string& s, const std::string& a) override {
        return inner_.secret_clear(s, a);
    }
    void save_dialog(const std::string& name,
                     mv::UniqueFunction<void(std::optional<mv::Result<std::string>>)> done) override {
        inner_.save_dialog(name, std::move(done));
    }

private:
    bool on_close_requested(const std::string& label) override { return outer_->on_close_requested(label); }
    void on_destroyed(const std::string& label) override { outer_->on_destroyed(label); }
    void on_geometry(const std::string& label, const mv::WindowGeometry& g) override { outer_->on_geometry(label, g); }
    bool on_navigation(const std::string& label, const std::string& url) override {
        return outer_->on_navigation(label, url);
    }
    void on_page_load(const std::string& label, const std::string& url, mv::LoadEvent event) override {
        outer_->on_page_load(label, url, event);
    }
    void on_ipc(mv::IpcCall call) override {
        const bool first = call.command == ready_command && !reported_.exchange(true);
        if (first) startup_clock::print_first_script(main_started);
        outer_->on_ipc(std::move(call));
        if (first) inner_.post([this] { inner_.quit(0); });
    }
    mv::AssetAnswer on_asset(const std::string& url, const std::string& origin) override {
        return outer_->on_asset(url, origin);
    }
    void on_reopen() override { outer_->on_reopen(); }
    void on_open_urls(std::vector<std::string> urls) override { outer_->on_open_urls(std::move(urls)); }

    mv::Platform& inner_;
    mv::PlatformEvents* outer_ = nullptr;
    std::atomic<bool> reported_{false};
};

// Ends the process if the run has not ended in time, so that a page that
// never loads, or a loop that does not stop, cannot stall the benchmark.
class Watchdog {
public:
    Watchdog() {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, time_limit, [this] { return done_; })) {
                std::fprintf(stderr, "bench_shell_startup: the run did not end within %lld s\n",
                             static_cast<long long>(time_limit.count()));
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &main_started);
    Watchdog watchdog;

    // From here on, what the shell's entry runs.
    auto kontext = morvane::build_context_on_thread();
    if (!kontext) {
        std::fprintf(stderr, "%s\n", kontext.error().c_str());
        return 101;
    }
    const morvane::ShellContext& ctx = **kontext;

    mv::gtk::GtkPlatformOptions options;
    options.identifier = ctx.config.identifier;
    options.product_name = ctx.config.product_name;
    options.argc = argc;
    options.argv = argv;
    auto platform = mv::gtk::make_platform(options);
    if (!platform) {
        std::fprintf(stderr, "bench_shell_startup: the platform could not be built: %s\n",
                     platform.error().c_str());
        return 1;
    }
    TimedPlatform timed(**platform);
    mv::App app(timed, morvane::framework_config(ctx));
    morvane::konfigurieren(app, morvane::Anbindungen{});
    const int code = app.run();
    if (!timed.reported()) {
        std::fprintf(stderr, "bench_shell_startup: the run ended (code %d) before the page's first script ran\n",
                     code);
        return 1;
    }
    return 0;
}
