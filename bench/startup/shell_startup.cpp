/*
 * bench_shell_startup: the shell's start-up, timed by the rules of
 * bench_minimal_webkit so that the two can be compared.
 *
 * It runs the shell's own entry (app_main: the context on its thread, the
 * GTK platform, the page's early load, the menu, the updater's wiring, the
 * main loop) with two differences that stay outside the product: it carries
 * the stand-in web client with one statement put before "/app/main.js" that
 * calls the command "mvbench_ready", and it wraps the GTK windows port in a
 * forwarding one that notes when that call arrives, prints the figures of
 * startup_clock.hpp and ends the main loop. The shell's dispatcher answers the unknown command
 * as it answers any other; the call only marks the moment the page's first
 * script ran, as the minimal program's post of the same kind does.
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
#include <memory>

#include "main/start.hpp"
#include "mv/forwarding_platform.hpp"
#include "mv/watchdog.hpp"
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

    // The shell's own entry, with the windows port wrapped. It ends the
    // process itself; the status is 0 after the loop was ended above, and
    // a run that never reported prints no figures, which the run script
    // takes as a failure.
    static std::unique_ptr<TimedWindows> timed;
    return morvane::app_main(argc, argv, [](mv::Platform& ports) {
        timed = std::make_unique<TimedWindows>(*ports.windows, *ports.application);
        ports.windows = timed.get();
    });
}
