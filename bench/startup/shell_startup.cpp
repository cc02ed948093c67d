/*
 * bench_shell_startup: the shell's start-up, timed by the rules of
 * bench_minimal_webkit so that the two can be compared.
 *
 * It runs what the shell's own entry runs (the context on its thread, the
 * GTK platform, the start-up configuration, the main loop) with two
 * differences that stay outside the product: it carries the stand-in web
 * client with one statement put before "/app/main.js" that calls the command
 * "mvbench_ready", and it wraps the GTK windows port in a forwarding one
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
#include "mv/forwarding_platform.hpp"
#include "mv/watchdog.hpp"
#include "mv/gtk_platform.hpp"
#include "startup_clock.hpp"

namespace {

constexpr const char* ready_command = "mvbench_ready";
constexpr auto time_limit = std::chrono::seconds(30);

struct timespec main_started;

// Forwards everything to the real backend; the first "mvbench_ready" call
// takes the time and ends the main loop once the call is on its way.
class TimedWindows final : public mv::ForwardingWindows {
public:
    TimedWindows(mv::WindowsPort& inner, mv::ApplicationPort& application)
        : ForwardingWindows(inner), application_(application) {}
    bool reported() const { return reported_.load(); }

private:
    void on_ipc(mv::IpcCall call) override {
        const bool first = call.command == ready_command && !reported_.exchange(true);
        if (first) startup_clock::print_first_script(main_started);
        outer_->on_ipc(std::move(call));
        // With MV_BENCH_STAY set the program keeps running after the page has
        // loaded, so bench/memory/run can take its memory.
        if (first && !std::getenv("MV_BENCH_STAY")) application_.post([this] { application_.quit(0); });
    }

    mv::ApplicationPort& application_;
    std::atomic<bool> reported_{false};
};

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &main_started);
    mv::Watchdog watchdog("bench_shell_startup", time_limit);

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
    mv::Platform ports = (*platform)->ports();
    TimedWindows timed(*ports.windows, *ports.application);
    ports.windows = &timed;
    mv::App app(ports, morvane::framework_config(ctx));
    morvane::konfigurieren(app, morvane::Anbindungen{});
    const int code = app.run();
    if (!timed.reported()) {
        std::fprintf(stderr, "bench_shell_startup: the run ended (code %d) before the page's first script ran\n",
                     code);
        return 1;
    }
    return 0;
}
